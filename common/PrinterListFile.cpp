#include "PrinterListFile.h"

#include "InstallPaths.h"
#include "UtilSafeFile.h"

#include <QFile>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <sys/stat.h>

// Owner-writable, world-readable: the root service writes the file and the
// desktop updater only reads it, so nobody else may rewrite it.
static const mode_t c_modeListFile = 0644;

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

// Largest list file that is read back and merged (a few hundred printers
// take a few kilobytes).
static const qint64 c_llListFileMax = 16 * 1024 * 1024;

// The existing content with the list set over it, as the settings class
// writes it. Groups and keys the list does not set keep their values. The
// settings class opens files by name, follows links and keeps a lock file
// beside them, so it works on a copy in a private directory of its own
// (mode 0700) inside cfg/; the old file is read without following a link.
static bool MergeSettings(const QList<stPrinterInfo>& listPrinter, QByteArray& content)
{
    QByteArray old;
    ReadRegularFile(VELQOR_PRINTER_LIST_FILE, old, c_llListFileMax);
    const QTemporaryDir dirWork(VELQOR_CFG_DIR "printerlist.XXXXXX");
    if (!dirWork.isValid())
        return false;
    const QString strWork = dirWork.filePath("printerlist.ini");
    QFile fileWork(strWork);
    if (!fileWork.open(QIODevice::WriteOnly) || fileWork.write(old) != old.size())
        return false;
    fileWork.close();
    {
        QSettings settings(strWork, QSettings::IniFormat);
        SetUtf8(settings);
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
        if (settings.status() != QSettings::NoError)
            return false;
    }
    return ReadRegularFile(strWork, content, c_llListFileMax);
}

// True when the content holds "Count" and every key of the first iCount
// printer groups and ends with a line end. The settings class can report
// success for a file that a full disk left short (it does not see the
// failed flush), so the bytes are checked before they count.
static bool IsCompleteListFile(const QByteArray& content, int iCount)
{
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

// Writes the list into the existing file content (or a new file) and
// replaces the file whole with it: only a complete file replaces the old
// one, under a temporary name of its own, so a reader never sees it half
// written and a failed write leaves it as it was.
static bool WritePrinterGroups(const QList<stPrinterInfo>& listPrinter)
{
    QByteArray content;
    return MergeSettings(listPrinter, content) && IsCompleteListFile(content, listPrinter.size())
        && ReplaceFileSafely(VELQOR_PRINTER_LIST_FILE, content, c_modeListFile, true);
}

// Writes the printer list file; without bForce only a missing file. A file
// left with another mode is put right on the file itself, never through a
// link.
bool SavePrinterListFile(const QList<stPrinterInfo>& listPrinter, bool bForce)
{
    if (!MakeTrustedDir(VELQOR_CFG_DIR))
        return false;
    SetFileModeSafely(VELQOR_PRINTER_LIST_FILE, c_modeListFile);
    // Only a regular file counts as there: anything else under the name (a
    // link left in a directory that others could once write to) is replaced.
    struct stat stList = {};
    if (!bForce && lstat(VELQOR_PRINTER_LIST_FILE, &stList) == 0 && S_ISREG(stList.st_mode))
        return true;
    return WritePrinterGroups(listPrinter);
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
