#include "UtilStatusReport.h"

#include "UtilPrinterStatus.h"

#include <vector>

namespace {

struct stStatusName
{
    int iValue;
    const char* szName;
};

// The service itself gives meaning to 2 and 3. The other values come in two
// ranges (status codes 0-3 and 16-19); their labels are ours, and the value
// is always printed beside the label.
const stStatusName c_stStatusNames[] = {
    {0, "unknown"},
    {2, "no contact"},
    {3, "ready"},
    {4, "busy"},
    {5, "busy"},
    {6, "busy"},
    {8, "attention"},
    {9, "attention"},
    {10, "attention"},
    {11, "attention"},
};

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
QString Quoted(const QString& strText)
{
    return QLatin1Char('"') + strText + QLatin1Char('"');
}

// The numeric supplies items as "id=value", in id order.
QString DescribeSupplies(const stPrinterState& stState)
{
    const struct
    {
        const char* szId;
        uint64_t ulValue;
    } c_stSupplies[] = {
        {"0x1000", stState.ulSupply1000}, {"0x1001", stState.ulSupply1001},
        {"0x1002", stState.ulSupply1002}, {"0x1003", stState.ulSupply1003},
        {"0x1004", stState.ulSupply1004}, {"0x1100", stState.ulSupply1100},
        {"0x1101", stState.ulSupply1101}, {"0x1102", stState.ulSupply1102},
    };
    QStringList listSupplies;
    for (const auto& stSupply : c_stSupplies)
        listSupplies << QStringLiteral("%1=%2").arg(QLatin1String(stSupply.szId)).arg(qulonglong(stSupply.ulValue));
    return listSupplies.join(QLatin1Char(' '));
}

} // namespace

// Name of a printer status value, with the value itself.
QString PrinterStatusName(int iStatus)
{
    for (const stStatusName& stName : c_stStatusNames) {
        if (stName.iValue == iStatus)
            return QStringLiteral("%1 (%2)").arg(QLatin1String(stName.szName)).arg(iStatus);
    }
    return QStringLiteral("unlisted (%1)").arg(iStatus);
}

// Name of an error condition; the printer names them only by number, and 0
// stands for a code that the tables do not list.
QString ErrorConditionName(enErrorStatus enError)
{
    if (enError == ERROR_STATUS_NONE)
        return QStringLiteral("unknown");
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
    listLines << QStringLiteral("status:       %1").arg(PrinterStatusName(stState.iPrinterStatus))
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
