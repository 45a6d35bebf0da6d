#include "UtilStatusReport.h"

#include "UtilPrinterStatus.h"

#include <vector>

namespace {

// "0x1108" style, four hex digits.
QString Hex16(uint64_t ulValue)
{
    return QStringLiteral("0x%1").arg(qulonglong(ulValue), 4, 16, QChar('0'));
}

// One error list: "none", or "condition 4 (0x1108), ...".
QString DescribeErrors(const QList<enErrorStatus>& listErrors, const std::vector<uint64_t>& listCodes)
{
    if (listErrors.isEmpty())
        return QStringLiteral("none");
    QStringList listParts;
    for (int i = 0; i < listErrors.size(); ++i) {
        QString strPart = ErrorConditionName(listErrors[i]);
        if (size_t(i) < listCodes.size())
            strPart += QStringLiteral(" (code %1)").arg(Hex16(listCodes[size_t(i)]));
        listParts << strPart;
    }
    return listParts.join(QStringLiteral(", "));
}

// A text field as the printer sent it, quoted so that empty texts show.
// Control characters (C0, DEL, C1) are written as \xHH, quote and backslash
// with a backslash: an escape sequence from a device never reaches the
// terminal, and the quotes still show where the text ends.
QString Quoted(const QString& strText)
{
    QString strOut(QLatin1Char('"'));
    for (const QChar ch : strText) {
        if (ch.category() == QChar::Other_Control)
            strOut += QStringLiteral("\\x%1").arg(ch.unicode(), 2, 16, QChar('0'));
        else if (ch == QLatin1Char('"') || ch == QLatin1Char('\\'))
            strOut += QLatin1Char('\\') + ch;
        else
            strOut += ch;
    }
    return strOut + QLatin1Char('"');
}

// The numeric supplies items as "id=value", in id order.
QString DescribeSupplies(const stPrinterState& stState)
{
    QStringList listSupplies;
    for (const stSupplyItem& stItem : c_stSupplyItemList)
        listSupplies << QStringLiteral("%1=%2").arg(Hex16(stItem.usId)).arg(qulonglong(stState.*stItem.pField));
    return listSupplies.join(QLatin1Char(' '));
}

} // namespace

// A printer status value and its status code; the values have no names.
QString PrinterStatusText(int iStatus, uint64_t ulStatusCode)
{
    return QStringLiteral("%1 (status code %2)").arg(iStatus).arg(qulonglong(ulStatusCode));
}

// An error condition by number; 0 stands for a code that the tables do not list.
QString ErrorConditionName(enErrorStatus enError)
{
    if (enError == ERROR_STATUS_NONE)
        return QStringLiteral("no known condition");
    return QStringLiteral("condition %1").arg(int(enError));
}

// Decodes with the service's own decoder and lays the result out in lines.
bool DescribeStatusRecord(const QByteArray& baRecord, QStringList& listLines)
{
    const auto* pBytes = reinterpret_cast<const unsigned char*>(baRecord.constData());
    const uint64_t ulLen = uint64_t(baRecord.size());
    stPrinterState stState;
    // The raw codes are shown beside their conditions; same walk, same bytes.
    UtilPrinterStatus utilRaw;
    if (!DecodeStatusRecord(pBytes, ulLen, stState) || !utilRaw.parseRecvBuf(pBytes, ulLen)) {
        listLines = QStringList{QStringLiteral("undecodable: record of %1 bytes is cut short").arg(ulLen)};
        return false;
    }
    listLines.clear();
    listLines << QStringLiteral("status:       %1").arg(PrinterStatusText(stState.iPrinterStatus, utilRaw.m_ulStatusCode))
              << QStringLiteral("status text:  %1").arg(Quoted(stState.strShortText))
              << QStringLiteral("text 1:       %1").arg(Quoted(stState.strText1))
              << QStringLiteral("text 2:       %1").arg(Quoted(stState.strText2))
              << QStringLiteral("text 3:       %1").arg(Quoted(stState.strText3))
              << QStringLiteral("errors A:     %1").arg(DescribeErrors(stState.listErrorA, utilRaw.m_listCodeA))
              << QStringLiteral("errors B:     %1").arg(DescribeErrors(stState.listErrorB, utilRaw.m_listCodeB))
              << QStringLiteral("supply text:  %1").arg(Quoted(stState.strSupplyText))
              << QStringLiteral("toner type:   %1").arg(stState.iTonerType);
    listLines << QStringLiteral("supplies:     %1").arg(DescribeSupplies(stState));
    return true;
}
