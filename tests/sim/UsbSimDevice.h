#pragma once

// The emulated Velqor USB printer as data: its options, descriptors and the
// answers to control requests. Pure functions, no umockdev: the ioctl glue
// in UsbSimIoctl calls these, and the self-tests check them directly.

#include <cstdint>
#include <string>
#include <vector>

using ByteVec = std::vector<uint8_t>;

// Options of one emulated printer (one --device argument).
struct stUsbSimConfig
{
    int iVid = 0x3F1C;
    int iPid = 0x0210;
    std::string strSerial = "ABC123";
    bool bNoSerial = false;
    int iOutEp = 0x01;
    bool bClaimFail = false;
    bool bKernelDriver = true;
    int iStallChunk = 0; // 1-based bulk OUT URB of a claim session
    int iShortChunk = 0;
    int iHangChunk = 0;
    bool bFaultOnce = false; // faults only in the first claim session
    int iOpenLimit = -1;     // opens that succeed before the node vanishes; -1 any
    int iSlowMs = 0;         // every bulk OUT URB completes this long after its submission
    bool bHoldChunks = false; // every bulk OUT URB waits until the test lets it go ("take" file)
};

// The 8-byte setup packet of a control URB.
struct stControlSetup
{
    uint8_t bmRequestType = 0;
    uint8_t bRequest = 0;
    uint16_t wValue = 0;
    uint16_t wIndex = 0;
    uint16_t wLength = 0;
};

// Answer to one control request: iErrno 0 with data, or an errno (EPIPE
// for a stall).
struct stControlAnswer
{
    int iErrno = 0;
    ByteVec data;
};

enum class enBulkFault { None, Stall, Short, Hang };

// Parses "vid=0x3f1c,pid=0x0210,serial=X,noserial,outep=0x02,claimfail,
// nodriver,stall=N,short=N,hang=N,once,openlimit=N,slow=MS,hold"; false on an unknown or
// bad item.
bool ParseUsbDeviceOption(const std::string& strOption, stUsbSimConfig& cfg);

ByteVec BuildDeviceDescriptor(const stUsbSimConfig& cfg);
// Configuration 1: interface 0, class 7/1/2, bulk OUT cfg.iOutEp, bulk IN 0x81.
ByteVec BuildConfigDescriptor(const stUsbSimConfig& cfg);
// sysfs "descriptors": device descriptor followed by the configuration.
ByteVec BuildSysfsDescriptors(const stUsbSimConfig& cfg);
// String descriptor iIndex (0: language IDs); empty when there is none.
ByteVec BuildStringDescriptor(const stUsbSimConfig& cfg, int iIndex);

stControlSetup ParseSetup(const uint8_t* pSetup);
// "a1 33 0000 0000 0400": the control log line of one request.
std::string FormatControlLine(const stControlSetup& setup);

// Whether the answer to this request is the status record file.
bool IsStatusRequest(const stControlSetup& setup);
// The device's answer. pStatus: content of the status record file, or
// nullptr when it is missing (only looked at for the status request).
stControlAnswer AnswerControl(const stUsbSimConfig& cfg, const stControlSetup& setup,
                              const ByteVec* pStatus);

// The fault injected into bulk OUT URB iChunk (1-based) of claim session
// iSession (1-based).
enBulkFault BulkFaultFor(const stUsbSimConfig& cfg, int iChunk, int iSession);
