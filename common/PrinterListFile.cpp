#include "PrinterListFile.h"

#include "InstallPaths.h"
#include "UtilPath.h"

#include <QFile>
#include <QSet>
#include <QSettings>

#include <algorithm>
#include <cstdio>

// Owner-writable, world-readable: the root service writes the file and the
// desktop updater only reads it, so nobody else may rewrite it.
static const QFileDevice::Permissions c_permListFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                      | QFileDevice::ReadGroup | QFileDevice::ReadOther;

// Makes the settings file plain UTF-8 text. Qt 6 always reads and writes
// INI files as UTF-8; Qt 5 must be told, or it escapes non-ASCII text.
static void SetUtf8(QSettings& settings)
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    settings.setIniCodec("utf-8");
#else
    Q_UNUSED(settings);
#endif
}

// Name of the settings group of printer number iIndex.
static QString PrinterGroupName(int iIndex)
{
    return QString::asprintf("printer_%d", iIndex);
}

// The five keys of every printer group.
static const char* const c_aszPrinterKeys[] = {"Name", "Model", "ConnectType", "Port", "URI"};

// Where the new content is put together before it replaces the file.
static const char c_szListTempFile[] = VELQOR_PRINTER_LIST_FILE ".tmp";

// The existing content with the list set over it, written to strPath by the
// settings class. Groups and keys the list does not set keep their values.
static bool WriteMergedSettings(const QString& strPath, const QList<stPrinterInfo>& listPrinter)
{
    QSettings settingsOld(VELQOR_PRINTER_LIST_FILE, QSettings::IniFormat);
    SetUtf8(settingsOld);
    QSettings settings(strPath, QSettings::IniFormat);
    SetUtf8(settings);
    // The settings class caches files by name: drop what an earlier write
    // under this name left behind.
    settings.clear();
    for (const QString& strKey : settingsOld.allKeys())
        settings.setValue(strKey, settingsOld.value(strKey));
    settings.setValue("Main/Count", listPrinter.size());
    for (int i = 0; i < listPrinter.size(); ++i) {
        const stPrinterInfo& stInfo = listPrinter.at(i);
        settings.beginGroup(PrinterGroupName(i));
        settings.setValue("Name", stInfo.strName);
        settings.setValue("Model", stInfo.strModel);
        settings.setValue("ConnectType", stInfo.iConnectType);
        settings.setValue("Port", stInfo.strPort);
        settings.setValue("URI", stInfo.strURI);
        settings.endGroup();
    }
    settings.sync();
    return settings.status() == QSettings::NoError;
}

// True when the written file holds "Count" and every key of the first
// iCount printer groups and ends with a line end. The settings class can
// report success for a file that a full disk left short (it does not see
// the failed flush), so the bytes on disk are checked before they count.
static bool IsCompleteListFile(const QString& strPath, int iCount)
{
    QFile file(strPath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray content = file.readAll();
    if (!content.endsWith('\n'))
        return false;
    QSet<QByteArray> setFound;
    QByteArray group;
    for (const QByteArray& line : content.split('\n')) {
        if (line.startsWith('[') && line.endsWith(']'))
            group = line.mid(1, line.size() - 2);
        else if (line.contains('='))
            setFound.insert(group + '/' + line.left(line.indexOf('=')));
    }
    if (!setFound.contains("Main/Count") || !content.contains("\nCount=" + QByteArray::number(iCount) + '\n'))
        return false;
    for (int i = 0; i < iCount; ++i) {
        for (const char* szKey : c_aszPrinterKeys) {
            if (!setFound.contains(PrinterGroupName(i).toLatin1() + '/' + szKey))
                return false;
        }
    }
    return true;
}

// Writes the list into the existing file content (or a new file), under a
// temporary name first: only a complete file replaces the old one, so a
// reader never sees it half written and a failed write leaves it as it was.
static bool WritePrinterGroups(const QList<stPrinterInfo>& listPrinter)
{
    QFile::remove(c_szListTempFile);
    if (WriteMergedSettings(c_szListTempFile, listPrinter) && IsCompleteListFile(c_szListTempFile, listPrinter.size())
        && std::rename(c_szListTempFile, VELQOR_PRINTER_LIST_FILE) == 0)
        return true;
    QFile::remove(c_szListTempFile);
    return false;
}

// Writes the printer list file; without bForce only a missing file.
bool SavePrinterListFile(const QList<stPrinterInfo>& listPrinter, bool bForce)
{
    MakePathExist(VELQOR_CFG_DIR);
    QFile::setPermissions(VELQOR_PRINTER_LIST_FILE, c_permListFile);
    if (!bForce && QFile::exists(VELQOR_PRINTER_LIST_FILE))
        return true;
    const bool bWritten = WritePrinterGroups(listPrinter);
    // A file created just now gets the same mode at once.
    QFile::setPermissions(VELQOR_PRINTER_LIST_FILE, c_permListFile);
    return bWritten;
}

// Numbers of the printer groups present in the file, ascending.
static QList<int> PrinterGroupNumbers(const QSettings& settings)
{
    QList<int> listNumber;
    for (const QString& strGroup : settings.childGroups()) {
        if (!strGroup.startsWith("printer_"))
            continue;
        bool bNumber = false;
        const int iIndex = strGroup.mid(8).toInt(&bNumber);
        if (bNumber && iIndex >= 0)
            listNumber.append(iIndex);
    }
    std::sort(listNumber.begin(), listNumber.end());
    listNumber.erase(std::unique(listNumber.begin(), listNumber.end()), listNumber.end());
    return listNumber;
}

// One record from its printer group; a missing group reads as empty.
static stPrinterInfo ReadPrinterGroup(QSettings& settings, int iIndex)
{
    stPrinterInfo stInfo;
    settings.beginGroup(PrinterGroupName(iIndex));
    stInfo.strName = settings.value("Name").toString();
    stInfo.strModel = settings.value("Model").toString();
    stInfo.iConnectType = settings.value("ConnectType").toInt();
    stInfo.strPort = settings.value("Port").toString();
    stInfo.strURI = settings.value("URI").toString();
    settings.endGroup();
    return stInfo;
}

// Reads the printer list file by the reader rules.
QList<stPrinterInfo> ReadPrinterListFile()
{
    return ReadPrinterListFile(VELQOR_PRINTER_LIST_FILE);
}

// Reads a list file at the given path by the reader rules.
QList<stPrinterInfo> ReadPrinterListFile(const QString& strPath)
{
    QList<stPrinterInfo> listPrinter;
    if (!QFile::exists(strPath))
        return listPrinter;
    QSettings settings(strPath, QSettings::IniFormat);
    SetUtf8(settings);
    const int iCount = settings.value("Main/Count").toInt();
    const QList<int> listNumber = PrinterGroupNumbers(settings);
    // Missing groups below Count read as empty (type 0) records. A damaged
    // file, say Count 2147483647 and one group "printer_2000000000", would
    // make billions of them: it gets at most as many as it has groups, and
    // none past the last group, so the list stays as small as the file.
    int iEmptyLeft = listNumber.size();
    int iNext = 0;
    for (const int iIndex : listNumber) {
        if (iIndex >= iCount)
            break;
        for (; iNext < iIndex && iEmptyLeft > 0; ++iNext, --iEmptyLeft)
            listPrinter.append(stPrinterInfo());
        listPrinter.append(ReadPrinterGroup(settings, iIndex));
        iNext = iIndex + 1;
    }
    // Groups beyond Count do not count, but below it they still bound the
    // empty records at the end.
    // (64-bit: the last group may be numbered 2147483647.)
    const qint64 llEnd = listNumber.isEmpty() ? 0 : qMin<qint64>(iCount, qint64(listNumber.last()) + 1);
    for (; iNext < llEnd && iEmptyLeft > 0; ++iNext, --iEmptyLeft)
        listPrinter.append(stPrinterInfo());
    return listPrinter;
}
