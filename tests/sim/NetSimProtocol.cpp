/*
 * Turns datagrams into log text and recognises the one request that gets an answer, without I/O or
 * state.
 */
#include "NetSimProtocol.h"

#include <cstdio>
#include <cstring>

std::string DatagramHex(const uint8_t* pData, size_t uLen)
{
    std::string out;
    char szByte[3] = {0};
    for (size_t i = 0; i < uLen; ++i) {
        std::snprintf(szByte, sizeof(szByte), "%02x", pData[i]);
        out += szByte;
    }
    return out;
}

bool IsNetStatusRequest(const uint8_t* pData, size_t uLen)
{
    // The length test comes first, so memcmp() never reads past a shorter datagram.
    return uLen == sizeof(c_ucNetStatusRequest) &&
           std::memcmp(pData, c_ucNetStatusRequest, uLen) == 0;
}
