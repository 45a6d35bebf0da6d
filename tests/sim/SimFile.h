#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Appends the whole file to out; false when it cannot be opened. The
// simulators read their status record files anew for every request.
bool ReadWholeFile(const std::string& strPath, std::vector<uint8_t>& out);
