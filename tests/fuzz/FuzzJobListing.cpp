// Fuzz target: the job check's parser of "lpstat -l -o" listings. The input
// is parsed twice, the second time with the first result as the previous
// check's jobs, so the cancel path is reached too. Listed jobs are printing
// ones; a cancel goes only to a job the previous check saw printing, once.

#include "FuzzSupport.h"
#include "UtilJobParser.h"

#include <QSet>

using namespace velqorfuzz;

namespace {

// One parse; checks what it listed and which cancels it sent.
QList<stJobState> ParseAndCheck(const QStringList& listLines, const QList<stJobState>& listPrevious)
{
    QStringList listCalled;
    const stJobCheckResult stResult
        = ParseJobListing(listLines, listPrevious, [&listCalled](const QString& strId) { listCalled.append(strId); });
    if (listCalled != stResult.listCancelJobID)
        Fail();
    QSet<QString> setPrinting;
    for (const stJobState& stOld : listPrevious) {
        if (stOld.iJobState == 1)
            setPrinting.insert(stOld.strJobID);
    }
    for (const QString& strId : stResult.listCancelJobID) {
        if (!setPrinting.contains(strId))
            Fail();
    }
    for (const stJobState& stJob : stResult.listJob) {
        if (stJob.iJobState != 1 || stJob.iSpare != -1)
            Fail();
    }
    return stResult.listJob;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t ulSize)
{
    // Lines as the worker reads them: split at line ends, decoded as UTF-8.
    QStringList listLines;
    for (const QByteArray& line : Bytes(pData, ulSize).split('\n'))
        listLines.append(QString::fromUtf8(line));
    const QList<stJobState> listFirst = ParseAndCheck(listLines, {});
    ParseAndCheck(listLines, listFirst);
    return 0;
}
