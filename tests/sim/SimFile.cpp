/*
 * Reads a file in binary chunks of up to 4096 bytes and appends them after whatever out already
 * holds.
 */
#include "SimFile.h"

#include <cstdio>

bool ReadWholeFile(const std::string& strPath, std::vector<uint8_t>& out)
{
    FILE* pFile = std::fopen(strPath.c_str(), "rb");
    if (!pFile)
        return false;
    uint8_t buf[4096] = {0};
    size_t uRead = 0;
    while ((uRead = std::fread(buf, 1, sizeof(buf), pFile)) > 0)
        out.insert(out.end(), buf, buf + uRead);
    std::fclose(pFile);
    return true;
}
