#include "QueueEnum.h"

#include "DriverMatch.h"
#include "InstallPaths.h"
#include "UtilCommand.h"
#include "UtilPath.h"

#include <QFile>
#include <QStringList>

static const char c_szLpstatScratchFile[] = VELQOR_TEMP_DIR "un_printerlist.tmp";

// Host part of a network URI: after the first "://" at or after iFrom, up
// to the next ":" or the end. False when there is no "://".
static bool HostAfterScheme(const QString& strUri, int iFrom, QString& strHost)
{
    const int iSep = strUri.indexOf("://", iFrom);
    if (iSep < 0)
        return false;
    const int iHostStart = iSep + 3;
    const int iHostEnd = strUri.indexOf(':', iHostStart);
    strHost = iHostEnd < 0 ? strUri.mid(iHostStart) : strUri.mid(iHostStart, iHostEnd - iHostStart);
    return true;
}

// Sorts a device URI into USB, network or not listed.
bool ClassifyDeviceUri(const QString& strUri, stPrinterInfo& stInfo)
{
    if (strUri.startsWith("usb", Qt::CaseInsensitive)) {
        stInfo.iConnectType = c_iConnectUsb;
        stInfo.strPort = strUri.mid(6);
        stInfo.strURI = strUri;
        return true;
    }
    if (strUri.startsWith("socket", Qt::CaseInsensitive)
        || strUri.startsWith("velqorsocket", Qt::CaseInsensitive)) {
        stInfo.iConnectType = c_iConnectNet;
        QString strHost;
        if (!HostAfterScheme(strUri, 0, strHost))
            return false;
        stInfo.strPort = strHost;
        stInfo.strURI = strUri;
        return true;
    }
    return false;
}

// Text after the first space of a line, or empty without a space.
static QString TextAfterFirstSpace(const QString& strLine, bool& bHasSpace)
{
    const int iSpace = strLine.indexOf(' ');
    bHasSpace = iSpace >= 0;
    return bHasSpace ? strLine.mid(iSpace + 1) : QString();
}

// Applies one printers.conf line to the working record.
enConfLine ParsePrintersConfLine(const QString& strLine, stPrinterInfo& stWork)
{
    bool bHasSpace = false;
    if (strLine.startsWith("<Printer", Qt::CaseInsensitive)
        || strLine.startsWith("<DefaultPrinter", Qt::CaseInsensitive)) {
        InitStPrinterInfo(stWork);
        const QString strRest = TextAfterFirstSpace(strLine, bHasSpace);
        if (bHasSpace)
            stWork.strName = strRest.left(strRest.length() - 1); // drop the ">"
        return enConfLineBlockStart;
    }
    if (strLine.startsWith("</Printer>", Qt::CaseInsensitive)
        || strLine.startsWith("</DefaultPrinter>", Qt::CaseInsensitive))
        return enConfLineBlockEnd;
    if (strLine.startsWith("DeviceURI", Qt::CaseInsensitive)) {
        const QString strUri = TextAfterFirstSpace(strLine, bHasSpace);
        if (bHasSpace)
            ClassifyDeviceUri(strUri, stWork);
        return enConfLineDeviceUri;
    }
    return enConfLineOther;
}

// Keeps a queue when no filter is asked for or its PPD names a model.
static bool PassesDriverFilter(stPrinterInfo& stInfo, bool bFilter)
{
    return !bFilter || CheckDriverMatch(stInfo.strName, stInfo.strModel);
}

// A queue named by cupsd, kept under the same rules as a file block.
bool MakeQueueRecord(const QString& strName, const QString& strUri, bool bFilter, stPrinterInfo& stInfo)
{
    InitStPrinterInfo(stInfo);
    if (strName.isEmpty() || !ClassifyDeviceUri(strUri, stInfo))
        return false;
    stInfo.strName = strName;
    return PassesDriverFilter(stInfo, bFilter);
}

// White space as QByteArray::trimmed sees it, whatever the locale.
static bool IsAsciiSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// True when a trimmed printers.conf line may be one that
// ParsePrintersConfLine acts on ("<..." or "DeviceURI ..."; a byte order
// mark may stand before them). The service reads the file every 5 s and
// most of its lines are other keys, which need no decoding.
static bool MayBeConfKeyLine(const char* pLine, int iLen)
{
    if (iLen == 0)
        return false;
    const unsigned char ucFirst = static_cast<unsigned char>(pLine[0]);
    return ucFirst == '<' || ucFirst == 'D' || ucFirst == 'd' || ucFirst == 0xEF;
}

// Walks printers.conf content block by block.
QList<stPrinterInfo> ParsePrintersConf(QIODevice& device, bool bFilter)
{
    QList<stPrinterInfo> listPrinter;
    stPrinterInfo stWork;
    // One read of the whole file; lines are split as readLine splits them.
    const QByteArray baAll = device.readAll();
    const char* const pAll = baAll.constData();
    for (int iStart = 0; iStart < baAll.size();) {
        int iEnd = baAll.indexOf('\n', iStart);
        iEnd = iEnd < 0 ? baAll.size() : iEnd + 1;
        // The line's bytes without white space at either end, as trimmed().
        int iFrom = iStart;
        int iTo = iEnd;
        while (iFrom < iTo && IsAsciiSpace(pAll[iFrom]))
            ++iFrom;
        while (iTo > iFrom && IsAsciiSpace(pAll[iTo - 1]))
            --iTo;
        iStart = iEnd;
        if (!MayBeConfKeyLine(pAll + iFrom, iTo - iFrom))
            continue;
        const QString strLine = QString::fromUtf8(pAll + iFrom, iTo - iFrom);
        if (ParsePrintersConfLine(strLine, stWork) != enConfLineBlockEnd)
            continue;
        if (stWork.strName.isEmpty() || stWork.strURI.isEmpty())
            continue;
        stPrinterInfo stFound = stWork;
        if (PassesDriverFilter(stFound, bFilter))
            listPrinter.append(stFound);
    }
    return listPrinter;
}

// Reads CUPS's configuration file, falling back to its backup copy.
QList<stPrinterInfo> ReadPrintersConf(bool bFilter)
{
    QFile fileConf(CUPS_PRINTERS_CONF);
    if (!fileConf.open(QIODevice::ReadOnly | QIODevice::Text)) {
        fileConf.setFileName(CUPS_PRINTERS_CONF ".O");
        if (!fileConf.open(QIODevice::ReadOnly | QIODevice::Text))
            return QList<stPrinterInfo>();
    }
    QList<stPrinterInfo> listPrinter = ParsePrintersConf(fileConf, bFilter);
    fileConf.close();
    return listPrinter;
}

// Untranslated form: "device for <queue>: <uri>".
static bool ParseDeviceForLine(const QStringList& listTokens, stPrinterInfo& stInfo)
{
    if (listTokens.size() < 4)
        return false;
    stInfo.strName = listTokens.at(2).trimmed();
    stInfo.strName.chop(1); // the colon after the name
    return ClassifyDeviceUri(listTokens.at(3).trimmed(), stInfo);
}

// Translated form: the name is the second token and the URI sits inside
// the third, after the translation's own text.
static bool ParseTranslatedLine(const QStringList& listTokens, stPrinterInfo& stInfo)
{
    if (listTokens.size() < 3)
        return false;
    stInfo.strName = listTokens.at(1).trimmed();
    const QString strToken = listTokens.at(2).trimmed();
    const int iUsb = strToken.indexOf("usb://", 0, Qt::CaseInsensitive);
    if (iUsb >= 0) {
        stInfo.iConnectType = c_iConnectUsb;
        stInfo.strURI = strToken.mid(iUsb);
        stInfo.strPort = strToken.mid(iUsb + 6);
        return true;
    }
    int iNet = strToken.indexOf("velqorsocket://", 0, Qt::CaseInsensitive);
    if (iNet < 0)
        iNet = strToken.indexOf("socket://", 0, Qt::CaseInsensitive);
    if (iNet < 0)
        return false;
    stInfo.iConnectType = c_iConnectNet;
    stInfo.strURI = strToken.mid(iNet);
    HostAfterScheme(strToken, iNet, stInfo.strPort);
    return true;
}

// Parses one line of `lpstat -v` output.
bool ParseLpstatLine(const QString& strLine, stPrinterInfo& stInfo)
{
    InitStPrinterInfo(stInfo);
    const QStringList listTokens = strLine.split(' ', Qt::SkipEmptyParts);
    if (strLine.startsWith("device for", Qt::CaseInsensitive))
        return ParseDeviceForLine(listTokens, stInfo);
    return ParseTranslatedLine(listTokens, stInfo);
}

// Walks `lpstat -v` output line by line.
QList<stPrinterInfo> ParseLpstatOutput(QIODevice& device, bool bFilter)
{
    QList<stPrinterInfo> listPrinter;
    while (!device.atEnd()) {
        stPrinterInfo stInfo;
        const QString strLine = QString::fromUtf8(device.readLine());
        if (ParseLpstatLine(strLine, stInfo) && PassesDriverFilter(stInfo, bFilter))
            listPrinter.append(stInfo);
    }
    return listPrinter;
}

// Lists the queues that `lpstat -v` reports, through the scratch file. The
// command runs without a shell; its own messages on stderr pass through and
// its exit status does not matter.
QList<stPrinterInfo> ReadLpstatDevices(bool bFilter)
{
    QList<stPrinterInfo> listPrinter;
    MakePathExist(VELQOR_TEMP_DIR);
    RunCommandScratch("lpstat", {"-v"}, c_szLpstatScratchFile, enCommandErrInherit, c_iCommandNoTimeLimit,
                      [&listPrinter, bFilter](QIODevice& fileList) { listPrinter = ParseLpstatOutput(fileList, bFilter); });
    return listPrinter;
}
