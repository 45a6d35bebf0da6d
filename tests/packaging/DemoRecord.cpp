// velqor-demo-record: writes a status record for a simulated printer.
//   velqor-demo-record net|usb ready|attention MODEL FILE
// "net" writes the record as a network printer sends it, "usb" as a USB
// printer answers (without the 7-byte network head). "ready" is a ready
// printer with its supplies; "attention" the same printer reporting two
// error codes. MODEL (e.g. KT-430) goes into the printer's texts. Exit
// status 0 when the file was written.

#include "StatusRecordBuilder.h"

#include <QFile>
#include <QString>

#include <cstdio>
#include <cstring>

using namespace velqortest;

int main(int argc, char* argv[])
{
    if (argc != 5 || (std::strcmp(argv[1], "net") != 0 && std::strcmp(argv[1], "usb") != 0)
        || (std::strcmp(argv[2], "ready") != 0 && std::strcmp(argv[2], "attention") != 0)) {
        std::fprintf(stderr, "usage: velqor-demo-record net|usb ready|attention MODEL FILE\n");
        return 2;
    }
    const QByteArray baModel(argv[3]);
    QByteArray baCompact = baModel;
    baCompact.replace("-", "");
    stStatusRecord stRecord = TypicalStatusRecord();
    stRecord.baText1 = "Velqor " + baModel;
    stRecord.baText3 = baCompact + "-0001";
    stRecord.listSupply[0].baValue = "Toner " + baModel + " Black";
    if (std::strcmp(argv[2], "attention") == 0) {
        stRecord.ucStatusCode = 16;
        stRecord.baShortText1 = "Attention";
        stRecord.listCodeA = {0x1108, 0x110F};
    }
    const bool bUsb = std::strcmp(argv[1], "usb") == 0;
    const QByteArray baRecord = bUsb ? BuildUsbStatusReply(stRecord) : BuildStatusRecord(stRecord);
    // Written beside the target and renamed, so a reader never sees half a record.
    const QString strPath = QString::fromLocal8Bit(argv[4]);
    QFile file(strPath + ".tmp");
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(baRecord) != baRecord.size()) {
        std::fprintf(stderr, "velqor-demo-record: cannot write %s\n", argv[4]);
        return 1;
    }
    file.close();
    return std::rename(QFile::encodeName(strPath + ".tmp").constData(), argv[4]) == 0 ? 0 : 1;
}
