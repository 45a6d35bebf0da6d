// Fuzz target: the single-instance check's reading of a `ps -A` listing.
// The filter keeps only lines that mention the name, unchanged, so counting
// after it never finds more processes than counting the whole listing.

#include "FuzzSupport.h"
#include "UtilProcessList.h"

using namespace velqorfuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t ulSize)
{
    static const QString s_strName = CutProcessName(QStringLiteral("printer-monitor"));
    const QByteArray listing = Bytes(pData, ulSize);
    const QByteArray filtered = FilterPsOutput(listing, s_strName);
    if (filtered.size() > listing.size())
        Fail();
    for (const QByteArray& line : filtered.split('\n')) {
        if (!line.isEmpty() && !line.contains(s_strName.toLatin1()))
            Fail();
    }
    if (CountProcessLines(filtered, s_strName) > CountProcessLines(listing, s_strName))
        Fail();
    return 0;
}
