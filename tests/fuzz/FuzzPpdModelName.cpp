// Fuzz target: the PPD "*ModelName" search. Any content, lines of any
// length included, must end in "no match" or in a model name of the table
// (in the PPD's letter case); the out-parameter changes only on a match.

#include "DriverMatch.h"
#include "FuzzSupport.h"
#include "ModelInfo.h"

using namespace velqorfuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t ulSize)
{
    QByteArray content = Bytes(pData, ulSize);
    QBuffer buffer(&content);
    buffer.open(c_modeInput);
    const QString strUntouched = QStringLiteral("untouched");
    QString strModel = strUntouched;
    if (!FindModelNameInPpd(buffer, strModel)) {
        if (strModel != strUntouched)
            Fail();
        return 0;
    }
    bool bKnown = false;
    for (int i = 0; i < c_iModelCount; ++i)
        bKnown = bKnown || strModel.compare(c_stModelInfoList[i].strModelName, Qt::CaseInsensitive) == 0;
    if (!bKnown)
        Fail();
    return 0;
}
