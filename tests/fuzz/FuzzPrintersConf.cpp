// Fuzz target: the service's printers.conf reader. Any content must give a
// list of complete records, each with a name, a URI and a connection type;
// a USB record's port is its URI without the "usb://" part.

#include "FuzzSupport.h"
#include "QueueEnum.h"

using namespace velqorfuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t ulSize)
{
    QByteArray content = Bytes(pData, ulSize);
    QBuffer buffer(&content);
    buffer.open(c_modeInput);
    // No driver filter: it would read PPDs of the machine running the fuzzer.
    for (const stPrinterInfo& stInfo : ParsePrintersConf(buffer, false)) {
        if (stInfo.strName.isEmpty() || stInfo.strURI.isEmpty())
            Fail();
        if (stInfo.iConnectType == c_iConnectUsb) {
            if (!stInfo.strURI.startsWith("usb", Qt::CaseInsensitive) || stInfo.strPort != stInfo.strURI.mid(6))
                Fail();
        } else if (stInfo.iConnectType != c_iConnectNet) {
            Fail();
        }
    }
    return 0;
}
