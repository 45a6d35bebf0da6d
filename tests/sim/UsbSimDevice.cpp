/*
 * Models the printer without any I/O: an option string becomes a stUsbSimConfig, from which
 * descriptors, control answers and bulk faults are derived. A control request goes from raw bytes
 * through ParseSetup into AnswerControl, which hands descriptor requests to AnswerGetDescriptor
 * and the Build functions. An empty descriptor means there is none and turns into EPIPE. No state
 * is kept between calls, so the caller supplies the status record and the chunk and session
 * numbers.
 */
#include "UsbSimDevice.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace {

const int c_iStringMaker = 1;
const int c_iStringProduct = 2;
const int c_iStringSerial = 3;

// Reads a decimal or 0x-prefixed number; false unless the whole text is one.
bool ParseNumber(const std::string& strText, int& iValue)
{
    if (strText.empty())
        return false;
    char* pEnd = nullptr;
    // Base 0 accepts decimal and 0x, and also reads a leading 0 as octal, so "010" gives 8. The
    // range check below keeps values within 16 bits, which also limits slow to 65535 ms.
    const long lValue = std::strtol(strText.c_str(), &pEnd, 0);
    if (*pEnd != '\0' || lValue < 0 || lValue > 0xFFFF)
        return false;
    iValue = int(lValue);
    return true;
}

// Applies one "key" or "key=value" item.
bool ApplyItem(const std::string& strKey, const std::string& strValue, bool bHasValue,
               stUsbSimConfig& cfg)
{
    // Flags and valued keys are separate sets: "stall" without a value fails here, and "once=1"
    // parses as a number but matches no key below.
    if (!bHasValue) {
        if (strKey == "noserial") cfg.bNoSerial = true;
        else if (strKey == "claimfail") cfg.bClaimFail = true;
        else if (strKey == "nodriver") cfg.bKernelDriver = false;
        else if (strKey == "once") cfg.bFaultOnce = true;
        else if (strKey == "hold") cfg.bHoldChunks = true;
        else return false;
        return true;
    }
    if (strKey == "serial") {
        cfg.strSerial = strValue;
        return true;
    }
    int iValue = 0;
    if (!ParseNumber(strValue, iValue))
        return false;
    if (strKey == "vid") cfg.iVid = iValue;
    else if (strKey == "pid") cfg.iPid = iValue;
    else if (strKey == "outep") cfg.iOutEp = iValue;
    else if (strKey == "stall") cfg.iStallChunk = iValue;
    else if (strKey == "short") cfg.iShortChunk = iValue;
    else if (strKey == "hang") cfg.iHangChunk = iValue;
    else if (strKey == "openlimit") cfg.iOpenLimit = iValue;
    else if (strKey == "slow") cfg.iSlowMs = iValue;
    else return false;
    return true;
}

void AppendLe16(ByteVec& out, int iValue)
{
    out.push_back(uint8_t(iValue & 0xFF));
    out.push_back(uint8_t((iValue >> 8) & 0xFF));
}

// USB string descriptor of an ASCII text (UTF-16LE).
ByteVec AsciiStringDescriptor(const std::string& strText)
{
    ByteVec out;
    // The length byte counts itself, the type byte and two bytes per character: "ABC123" gives 2 +
    // 2 * 6 = 14. It can describe texts of up to 126 characters.
    out.push_back(uint8_t(2 + 2 * strText.size()));
    out.push_back(0x03);
    for (char c : strText)
        AppendLe16(out, uint8_t(c));
    return out;
}

// Model code shown as the product string, after the product ID.
std::string ProductName(int iPid)
{
    switch (iPid) {
    case 0x0210: return "KT-210";
    case 0x0430: return "KT-430";
    case 0x0450: return "KM-450";
    default: return "Printer";
    }
}

// IEEE 1284 device ID of the printer class request GET_DEVICE_ID.
ByteVec DeviceId(const stUsbSimConfig& cfg)
{
    const std::string strId = "MFG:Velqor;MDL:" + ProductName(cfg.iPid) + ";CMD:PWG;CLS:PRINTER;";
    ByteVec out;
    // The length prefix is big-endian, unlike the USB descriptors, and counts its own two bytes:
    // the KT-210 text has 42 characters, so the answer starts 00 2C.
    const size_t uLen = strId.size() + 2;
    out.push_back(uint8_t(uLen >> 8));
    out.push_back(uint8_t(uLen & 0xFF));
    out.insert(out.end(), strId.begin(), strId.end());
    return out;
}

// A standard GET_DESCRIPTOR request.
stControlAnswer AnswerGetDescriptor(const stUsbSimConfig& cfg, const stControlSetup& setup)
{
    stControlAnswer answer;
    // The high byte of wValue is the descriptor type, the low byte the index: 0x0303 asks for
    // string 3, the serial.
    const int iType = setup.wValue >> 8;
    const int iIndex = setup.wValue & 0xFF;
    if (iType == 1)
        answer.data = BuildDeviceDescriptor(cfg);
    else if (iType == 2 && iIndex == 0)
        answer.data = BuildConfigDescriptor(cfg);
    else if (iType == 3)
        answer.data = BuildStringDescriptor(cfg, iIndex);
    if (answer.data.empty())
        answer.iErrno = EPIPE;
    return answer;
}

} // namespace

// Items are applied in order, so a repeated key takes its last value, and items before a bad one
// have already changed cfg when this returns false.
bool ParseUsbDeviceOption(const std::string& strOption, stUsbSimConfig& cfg)
{
    std::stringstream stream(strOption);
    std::string strItem;
    while (std::getline(stream, strItem, ',')) {
        if (strItem.empty())
            continue;
        const size_t uEq = strItem.find('=');
        const bool bHasValue = uEq != std::string::npos;
        const std::string strKey = strItem.substr(0, uEq);
        const std::string strValue = bHasValue ? strItem.substr(uEq + 1) : std::string();
        if (!ApplyItem(strKey, strValue, bHasValue, cfg))
            return false;
    }
    return true;
}

ByteVec BuildDeviceDescriptor(const stUsbSimConfig& cfg)
{
    ByteVec out = {18, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 64};
    AppendLe16(out, cfg.iVid);
    AppendLe16(out, cfg.iPid);
    AppendLe16(out, 0x0100);
    out.push_back(c_iStringMaker);
    out.push_back(c_iStringProduct);
    // Index 0 tells the host that there is no serial string; BuildStringDescriptor has to agree
    // and return nothing for index 3.
    out.push_back(cfg.bNoSerial ? 0 : c_iStringSerial);
    out.push_back(1);
    return out;
}

ByteVec BuildConfigDescriptor(const stUsbSimConfig& cfg)
{
    // Must equal the number of bytes built below, 32 in total, because the host learns from this
    // field how much to read.
    const int iTotal = 9 + 9 + 7 + 7;
    ByteVec out = {9, 0x02};
    AppendLe16(out, iTotal);
    const uint8_t c_config[] = {1, 1, 0, 0xC0, 1};
    out.insert(out.end(), std::begin(c_config), std::end(c_config));
    const uint8_t c_interface[] = {9, 0x04, 0, 0, 2, 0x07, 0x01, 0x02, 0};
    out.insert(out.end(), std::begin(c_interface), std::end(c_interface));
    const uint8_t c_epOut[] = {7, 0x05, uint8_t(cfg.iOutEp), 0x02, 0x00, 0x02, 0};
    out.insert(out.end(), std::begin(c_epOut), std::end(c_epOut));
    const uint8_t c_epIn[] = {7, 0x05, 0x81, 0x02, 0x00, 0x02, 0};
    out.insert(out.end(), std::begin(c_epIn), std::end(c_epIn));
    return out;
}

ByteVec BuildSysfsDescriptors(const stUsbSimConfig& cfg)
{
    ByteVec out = BuildDeviceDescriptor(cfg);
    const ByteVec config = BuildConfigDescriptor(cfg);
    out.insert(out.end(), config.begin(), config.end());
    return out;
}

ByteVec BuildStringDescriptor(const stUsbSimConfig& cfg, int iIndex)
{
    switch (iIndex) {
    case 0: return {4, 0x03, 0x09, 0x04};
    case c_iStringMaker: return AsciiStringDescriptor("Velqor");
    case c_iStringProduct: return AsciiStringDescriptor(ProductName(cfg.iPid));
    case c_iStringSerial:
        return cfg.bNoSerial ? ByteVec() : AsciiStringDescriptor(cfg.strSerial);
    default: return ByteVec();
    }
}

// pSetup must point at 8 readable bytes. The 16-bit fields are little-endian: F9 03 becomes
// 0x03F9.
stControlSetup ParseSetup(const uint8_t* pSetup)
{
    stControlSetup setup;
    setup.bmRequestType = pSetup[0];
    setup.bRequest = pSetup[1];
    setup.wValue = uint16_t(pSetup[2] | (pSetup[3] << 8));
    setup.wIndex = uint16_t(pSetup[4] | (pSetup[5] << 8));
    setup.wLength = uint16_t(pSetup[6] | (pSetup[7] << 8));
    return setup;
}

std::string FormatControlLine(const stControlSetup& setup)
{
    // A line is 20 characters plus the terminator. CountControlRequests matches on the two leading
    // fields, so their width and case must stay.
    char szLine[32] = {0};
    std::snprintf(szLine, sizeof(szLine), "%02x %02x %04x %04x %04x", setup.bmRequestType,
                  setup.bRequest, setup.wValue, setup.wIndex, setup.wLength);
    return szLine;
}

bool IsStatusRequest(const stControlSetup& setup)
{
    return setup.bmRequestType == 0xA1 && setup.bRequest == 0x33;
}

stControlAnswer AnswerControl(const stUsbSimConfig& cfg, const stControlSetup& setup,
                              const ByteVec* pStatus)
{
    stControlAnswer answer;
    if (setup.bmRequestType == 0x80 && setup.bRequest == 0x06) {
        answer = AnswerGetDescriptor(cfg, setup);
    } else if (IsStatusRequest(setup)) {
        if (pStatus)
            answer.data = *pStatus;
        else
            answer.iErrno = EPIPE;
    } else if (setup.bmRequestType == 0xA1 && setup.bRequest == 0x34) {
        // Cancel: the printer acknowledges without data.
    } else if (setup.bmRequestType == 0xA1 && setup.bRequest == 0x00) {
        answer.data = DeviceId(cfg);
    } else if ((setup.bmRequestType & 0x80) == 0 && (setup.bmRequestType & 0x60) == 0) {
        // Standard host-to-device requests (SET_CONFIGURATION, ...) succeed.
    } else {
        // Class and vendor requests not named above stall, for example 0xC0 or a host-to-device
        // 0x21.
        answer.iErrno = EPIPE;
    }
    // A host may ask for the first 9 bytes of the configuration to learn its length; it gets those
    // 9 of 32, not an error.
    if (answer.data.size() > setup.wLength)
        answer.data.resize(setup.wLength);
    return answer;
}

enBulkFault BulkFaultFor(const stUsbSimConfig& cfg, int iChunk, int iSession)
{
    if (cfg.bFaultOnce && iSession > 1)
        return enBulkFault::None;
    // Chunks count from 1, so a setting of 0 matches none. If two faults name the same chunk,
    // stall wins over short and short over hang.
    if (iChunk == cfg.iStallChunk)
        return enBulkFault::Stall;
    if (iChunk == cfg.iShortChunk)
        return enBulkFault::Short;
    if (iChunk == cfg.iHangChunk)
        return enBulkFault::Hang;
    return enBulkFault::None;
}
