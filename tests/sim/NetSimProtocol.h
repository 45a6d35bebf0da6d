#pragma once

// Pure pieces of the simulated network printer, shared with its self-tests.

#include <cstddef>
#include <cstdint>
#include <string>

// The status request of UDP port 9300.
constexpr uint8_t c_ucNetStatusRequest[15] = {0xA5, 0x00, 0x0C, 0x50, 0xE0, 0x74, 0x08, 0x03,
                                              0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
// The job cancel datagram of UDP port 9300.
constexpr uint8_t c_ucNetCancel[8] = {0xA1, 0x34, 0x00, 0x00, 0x00, 0x00, 0xF9, 0x03};

// Lower-case hex of a datagram: one line of the datagram log.
std::string DatagramHex(const uint8_t* pData, size_t uLen);
// Whether a datagram is exactly the status request (only that is answered).
bool IsNetStatusRequest(const uint8_t* pData, size_t uLen);
