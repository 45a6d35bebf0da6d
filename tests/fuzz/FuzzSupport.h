#pragma once

// Shared bits of the fuzz targets.

#include <QBuffer>
#include <QByteArray>

#include <cstdint>
#include <cstdlib>

namespace velqorfuzz {

// A crash that libFuzzer records, with the input that led to it.
[[noreturn]] inline void Fail()
{
    abort();
}

// Flags for a QBuffer over the input. Unbuffered: a buffered QIODevice
// makes every readLine() grow its result in large steps, which under the
// sanitizers costs far more than the parsing itself.
constexpr QIODevice::OpenMode c_modeInput = QIODevice::ReadOnly | QIODevice::Text | QIODevice::Unbuffered;

// The input as a byte array that does not copy it.
inline QByteArray Bytes(const uint8_t* pData, size_t ulSize)
{
    return QByteArray::fromRawData(reinterpret_cast<const char*>(pData), static_cast<int>(ulSize));
}

} // namespace velqorfuzz
