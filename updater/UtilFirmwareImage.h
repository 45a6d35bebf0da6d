#pragma once

#include <QString>

// A firmware image file, opened once: checked on that open descriptor and
// sent from it as it is read, so what goes to the printer is the file that
// was checked, whatever takes its name meanwhile.
class UtilFirmwareImage
{
public:
    UtilFirmwareImage() = default;
    ~UtilFirmwareImage();
    UtilFirmwareImage(const UtilFirmwareImage&) = delete;
    UtilFirmwareImage& operator=(const UtilFirmwareImage&) = delete;

    // Opens the file without blocking and checks the open file: true for a
    // regular file whose size fits the byte count; false when it cannot be
    // opened or is anything else (a FIFO, a device, a directory).
    bool Open(const QString& strPath);
    // The size the open file had when it was checked.
    int GetLength() const { return m_iLength; }
    // Reads exactly iSize bytes from iOffset of the open file; false on a
    // read error or when the file has become shorter than that.
    bool ReadAt(int iOffset, char* pBuffer, int iSize) const;

private:
    int m_iFd = -1;
    int m_iLength = 0;
};
