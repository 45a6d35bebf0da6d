// velqor-usb-probe: a minimal libusb client for checking a testbed from a
// separate process, as printer-monitor uses it. Prints the serial numbers
// of the devices with the given IDs and the status record of the first one.
//
//   velqor-usb-probe VID PID     (hex, e.g. 3f1c 0210)

#include <libusb.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Prints one device's serial and status record; false when it cannot be read.
bool ProbeDevice(libusb_device* pDev, const libusb_device_descriptor& desc)
{
    libusb_device_handle* pHandle = nullptr;
    if (libusb_open(pDev, &pHandle) != 0)
        return false;
    unsigned char szSerial[64] = {0};
    const int iSerial = libusb_get_string_descriptor_ascii(pHandle, desc.iSerialNumber,
                                                           szSerial, sizeof(szSerial));
    std::printf("serial=%s\n", iSerial > 0 ? reinterpret_cast<char*>(szSerial) : "");
    unsigned char reply[1024] = {0};
    const int iLen = libusb_control_transfer(pHandle, 0xA1, 0x33, 0, 0, reply, sizeof(reply), 2000);
    std::printf("status=");
    for (int i = 0; i < iLen; ++i)
        std::printf("%02x", reply[i]);
    std::printf("\n");
    libusb_close(pHandle);
    return iLen >= 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    const int iVid = int(std::strtol(argv[1], nullptr, 16));
    const int iPid = int(std::strtol(argv[2], nullptr, 16));
    libusb_context* pCtx = nullptr;
    if (libusb_init(&pCtx) != 0)
        return 1;
    libusb_device** ppList = nullptr;
    const ssize_t iCount = libusb_get_device_list(pCtx, &ppList);
    int iRc = 1;
    for (ssize_t i = 0; i < iCount; ++i) {
        libusb_device_descriptor desc;
        if (libusb_get_device_descriptor(ppList[i], &desc) != 0)
            continue;
        if (desc.idVendor == iVid && desc.idProduct == iPid && ProbeDevice(ppList[i], desc))
            iRc = 0;
    }
    if (iCount >= 0)
        libusb_free_device_list(ppList, 1);
    libusb_exit(pCtx);
    return iRc;
}
