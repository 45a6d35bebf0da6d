#include "PrinterListFile.h"

#include "InstallPaths.h"
#include "UtilPath.h"

#include <QFile>
#include <QSettings>

#include <climits>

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

// Writes the list into the existing file content (or a new file).
static void WritePrinterGroups(const QList<stPrinterInfo>& listPrinter)
{
    QSettings settings(VELQOR_PRINTER_LIST_FILE, QSettings::IniFormat);
    SetUtf8(settings);
    settings.beginGroup("Main");
    settings.setValue("Count", listPrinter.size());
    settings.endGroup();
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
}

// Writes the printer list file; without bForce only a missing file.
void SavePrinterListFile(const QList<stPrinterInfo>& listPrinter, bool bForce)
{
    MakePathExist(VELQOR_CFG_DIR);
    QFile::setPermissions(VELQOR_PRINTER_LIST_FILE, c_permListFile);
    if (!bForce && QFile::exists(VELQOR_PRINTER_LIST_FILE))
        return;
    WritePrinterGroups(listPrinter);
    // A file created just now gets the same mode at once.
    QFile::setPermissions(VELQOR_PRINTER_LIST_FILE, c_permListFile);
}

// One past the highest printer group number present in the file. Records
// past it could only be empty (type 0) ones, so a damaged "Count" such as
// 2147483647 cannot make the reader build millions of them.
static int PrinterGroupBound(const QSettings& settings)
{
    int iBound = 0;
    for (const QString& strGroup : settings.childGroups()) {
        if (!strGroup.startsWith("printer_"))
            continue;
        bool bNumber = false;
        const int iIndex = strGroup.mid(8).toInt(&bNumber);
        if (bNumber && iIndex >= iBound && iIndex < INT_MAX)
            iBound = iIndex + 1;
    }
    return iBound;
}

// Reads the printer list file by the reader rules.
QList<stPrinterInfo> ReadPrinterListFile()
{
    QList<stPrinterInfo> listPrinter;
    if (!QFile::exists(VELQOR_PRINTER_LIST_FILE))
        return listPrinter;
    QSettings settings(VELQOR_PRINTER_LIST_FILE, QSettings::IniFormat);
    SetUtf8(settings);
    const int iCount = qMin(settings.value("Main/Count").toInt(), PrinterGroupBound(settings));
    for (int i = 0; i < iCount; ++i) {
        stPrinterInfo stInfo;
        settings.beginGroup(PrinterGroupName(i));
        stInfo.strName = settings.value("Name").toString();
        stInfo.strModel = settings.value("Model").toString();
        stInfo.iConnectType = settings.value("ConnectType").toInt();
        stInfo.strPort = settings.value("Port").toString();
        stInfo.strURI = settings.value("URI").toString();
        settings.endGroup();
        listPrinter.append(stInfo);
    }
    return listPrinter;
}
