/*
 * Both functions work only on the lists they are given: one pairs queues with managed printers by
 * index, the other subtracts the file names of current queues from the names passed in.
 */
#include "UtilPrinterList.h"

#include "UtilStatusFile.h"

#include <QSet>

// Position by position: name, port and URI.
bool IsSamePrinterList(const QList<stPrinterInfo>& listInfo, const QList<stPrinterManager>& listManager)
{
    // Equal sizes keep at(i) in range for both lists below; two empty lists count as the same.
    if (listInfo.size() != listManager.size())
        return false;
    for (int i = 0; i < listInfo.size(); ++i) {
        const stPrinterInfo& stNew = listInfo.at(i);
        const stPrinterInfo& stOld = listManager.at(i).stInfo;
        if (stNew.strName != stOld.strName || stNew.strPort != stOld.strPort || stNew.strURI != stOld.strURI)
            return false;
    }
    return true;
}

// The names that no current queue accounts for.
QStringList StaleStatusFiles(const QStringList& listFileName, const QList<stPrinterInfo>& listInfo)
{
    QSet<QString> setKeep;
    for (const stPrinterInfo& stInfo : listInfo)
        setKeep.insert(stInfo.strName + ".dat");
    QStringList listStale;
    for (const QString& strFile : listFileName) {
        if (!strFile.endsWith(".dat"))
            continue;
        // Without its last four characters "lp1.dat" is checked as "lp1", but the set is searched
        // for the whole file name.
        if (IsStatusFileName(strFile.chopped(4)) && !setKeep.contains(strFile))
            listStale.append(strFile);
    }
    return listStale;
}
