// Fuzz target: the uninstall tool's `lpstat -v` parser, untranslated
// ("device for Q: URI") and translated lines alike. Every record must be a
// USB or network queue whose URI holds the scheme it was sorted by.

#include "FuzzSupport.h"
#include "QueueEnum.h"

using namespace velqorfuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t ulSize)
{
    QByteArray content = Bytes(pData, ulSize);
    QBuffer buffer(&content);
    buffer.open(c_modeInput);
    // No driver filter: it would read PPDs of the machine running the fuzzer.
    for (const stPrinterInfo& stInfo : ParseLpstatOutput(buffer, false)) {
        if (stInfo.iConnectType == c_iConnectUsb) {
            if (!stInfo.strURI.startsWith("usb", Qt::CaseInsensitive))
                Fail();
        } else if (stInfo.iConnectType == c_iConnectNet) {
            if (!stInfo.strURI.contains("socket", Qt::CaseInsensitive))
                Fail();
        } else {
            Fail();
        }
        if (!stInfo.strModel.isEmpty())
            Fail();
    }
    return 0;
}
