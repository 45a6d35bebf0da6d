#include "UtilLibusb.h"

#include "UsbSerial.h"
#include "UtilLog.h"

#include <algorithm>
#include <cstring>
#include <vector>

// USB printer class and bulk transfer type, as the descriptors write them.
static const uint8_t c_bPrinterClass = 7;
static const uint8_t c_bTransferBulk = LIBUSB_TRANSFER_TYPE_BULK;
// The printers take firmware on this bulk OUT endpoint only.
static const uint8_t c_bFirmwareEndpoint = 0x01;
// Serial strings are read into this many bytes, terminator included.
static const int c_iSerialBufferSize = 64;

// Initialises the library's default context: 0, or -1.
int init_libusb()
{
    if (libusb_init(nullptr) < 0) {
        LOG_WRITE("*** initial USB lib failed! \n");
        return -1;
    }
    return 0;
}

// True when the opened device's serial number begins with the recorded one.
static bool DeviceSerialMatches(libusb_device_handle* pHandle, uint8_t iSerialIndex, const QString& strPort)
{
    unsigned char szSerial[c_iSerialBufferSize];
    memset(szSerial, 0, sizeof(szSerial));
    if (libusb_get_string_descriptor_ascii(pHandle, iSerialIndex, szSerial, sizeof(szSerial)) < 0)
        return false;
    return SerialMatches(reinterpret_cast<const char*>(szSerial), strPort);
}

// Searches the bus. Only the first openable device with the model's IDs is
// looked at: it is the printer or there is none.
int get_device_descriptor(libusb_device_descriptor* descriptor, userDevice* device, QString strPort)
{
    libusb_device** pList = nullptr;
    const ssize_t iCount = libusb_get_device_list(nullptr, &pList);
    if (iCount < 0)
        return int(iCount);
    for (ssize_t i = 0; i < iCount; ++i) {
        libusb_device* pDev = pList[i];
        if (libusb_get_device_descriptor(pDev, descriptor) < 0) {
            LOG_WRITE("*** libusb_get_device_descriptor failed! i:%d \n", int(i + 1));
            libusb_free_device_list(pList, 1);
            return -1;
        }
        if (descriptor->idProduct != device->idProduct || descriptor->idVendor != device->idVendor)
            continue;
        libusb_device_handle* pHandle = nullptr;
        if (libusb_open(pDev, &pHandle) != 0 || pHandle == nullptr)
            continue;
        const bool bMatch = DeviceSerialMatches(pHandle, descriptor->iSerialNumber, strPort);
        libusb_close(pHandle);
        if (!bMatch)
            break;
        device->pDevice = pDev;
        device->pDeviceList = pList;
        return 0;
    }
    // Not handed to the caller, so it is given back here.
    libusb_free_device_list(pList, 1);
    return -2;
}

// Records the setting's bulk endpoints; 1 when both directions exist.
int match_with_endpoint(const libusb_interface_descriptor* setting, userDevice* device)
{
    bool bIn = false;
    bool bOut = false;
    for (int i = 0; i < setting->bNumEndpoints; ++i) {
        const libusb_endpoint_descriptor& stEndpoint = setting->endpoint[i];
        if ((stEndpoint.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) != device->bTransferType)
            continue;
        if (stEndpoint.bEndpointAddress & LIBUSB_ENDPOINT_IN) {
            device->bEndpointIn = stEndpoint.bEndpointAddress;
            bIn = true;
        } else {
            device->bEndpointOut = stEndpoint.bEndpointAddress;
            bOut = true;
        }
    }
    return (bIn && bOut) ? 1 : 0;
}

// Looks through every setting of one configuration for a printer-class
// setting with both bulk endpoints and OUT on the firmware endpoint.
static bool FindPrinterSetting(const libusb_config_descriptor* pConfig, userDevice* device)
{
    for (int i = 0; i < pConfig->bNumInterfaces; ++i) {
        const libusb_interface& stInterface = pConfig->interface[i];
        for (int j = 0; j < stInterface.num_altsetting; ++j) {
            const libusb_interface_descriptor* pSetting = &stInterface.altsetting[j];
            if (pSetting->bInterfaceClass != device->bInterfaceClass)
                continue;
            if (match_with_endpoint(pSetting, device) == 1 && device->bEndpointOut == c_bFirmwareEndpoint) {
                device->bInterfaceNumber = pSetting->bInterfaceNumber;
                return true;
            }
        }
    }
    return false;
}

// Finds the interface to claim and its endpoints: 0, -1 or -2.
int get_device_endpoint(libusb_device_descriptor* descriptor, userDevice* device)
{
    if (descriptor->bNumConfigurations == 0)
        return -2;
    for (uint8_t i = 0; i < descriptor->bNumConfigurations; ++i) {
        libusb_config_descriptor* pConfig = nullptr;
        if (device->pDevice == nullptr || libusb_get_config_descriptor(device->pDevice, i, &pConfig) != 0) {
            LOG_WRITE("*** libusb_get_config_descriptor failed! \n");
            return -1;
        }
        const bool bFound = FindPrinterSetting(pConfig, device);
        libusb_free_config_descriptor(pConfig);
        if (bFound)
            return 0;
    }
    return -2;
}

// A fresh description of the wanted printer.
static void InitUserDevice(userDevice* device, int vendorId, int productId)
{
    memset(device, 0, sizeof(*device));
    device->idVendor = uint16_t(vendorId);
    device->idProduct = uint16_t(productId);
    device->bInterfaceClass = c_bPrinterClass;
    device->bInterfaceSubClass = c_bPrinterClass;
    device->bTransferType = c_bTransferBulk;
}

// Claims the interface, taking it from the kernel's printer driver if
// needed: 0, or -5 with the library's status in *piStatus.
static int ClaimPrinterInterface(libusb_device_handle* pHandle, int iInterface, int* piStatus)
{
    if (libusb_claim_interface(pHandle, iInterface) == 0)
        return 0;
    int rv = libusb_detach_kernel_driver(pHandle, iInterface);
    if (rv < 0) {
        LOG_WRITE("*** libusb_detach_kernel_driver failed! rv%d\n", rv);
        *piStatus = rv;
        return -5;
    }
    rv = libusb_claim_interface(pHandle, iInterface);
    if (rv < 0) {
        LOG_WRITE("*** libusb_claim_interface failed! rv%d\n", rv);
        *piStatus = rv;
        return -5;
    }
    return 0;
}

// Finds, opens and claims the printer: 0, or -2 to -5.
static int OpenPrinter(userDevice* device, const QString& strPort, libusb_device_handle** ppHandle, int* piStatus)
{
    libusb_device_descriptor stDescriptor;
    memset(&stDescriptor, 0, sizeof(stDescriptor));
    int rv = get_device_descriptor(&stDescriptor, device, strPort);
    if (rv < 0) {
        LOG_WRITE("*** get_device_descriptor failed! \n");
        *piStatus = rv;
        return -2;
    }
    rv = get_device_endpoint(&stDescriptor, device);
    if (rv < 0) {
        LOG_WRITE("*** get_device_endpoint failed! rv:%d \n", rv);
        *piStatus = rv;
        return -3;
    }
    if (libusb_open(device->pDevice, ppHandle) != 0 || *ppHandle == nullptr) {
        *ppHandle = nullptr;
        LOG_WRITE("*** Permission denied or Can not find the USB board (Maybe the USB driver has not been "
                  "installed correctly), quit!\n");
        return -4;
    }
    return ClaimPrinterInterface(*ppHandle, device->bInterfaceNumber, piStatus);
}

// Streams the image in 1 MiB bulk transfers, each chunk read just before
// it goes out; a chunk that cannot be read, fails, times out or is taken
// only in part ends the transfer: 0, or -7.
static int SendImage(libusb_device_handle* pHandle, uint8_t bEndpoint, const FWChunkReadFn& readChunk, int length,
                     unsigned int uiTimeoutMs, const FWProgressFn& progress, int* piStatus)
{
    int iResult = 0;
    int iTransferred = 0;
    std::vector<unsigned char> chunk(size_t(std::min(length, c_iBulkChunkSize)), 0);
    int iSent = 0;
    while (iSent < length) {
        const int iChunk = std::min(length - iSent, c_iBulkChunkSize);
        iTransferred = 0;
        if (!readChunk(iSent, chunk.data(), iChunk)) {
            LOG_WRITE("*** read image failed! \n");
            iResult = -7;
            break;
        }
        const int rv = libusb_bulk_transfer(pHandle, bEndpoint, chunk.data(), iChunk, &iTransferred, uiTimeoutMs);
        if (rv != 0 || iTransferred != iChunk) {
            LOG_WRITE("*** bulk_transfer failed! \n");
            *piStatus = rv;
            iResult = -7;
            break;
        }
        iSent += iChunk;
        if (progress)
            progress(iSent);
    }
    LOG_WRITE("*** length = %d \n", iTransferred);
    return iResult;
}

// Gives back everything the attempt took, in the order the library needs:
// the list, then the interface and handle, then the context.
static void ReleaseAttempt(userDevice* device, libusb_device_handle* pHandle, int iStatus)
{
    if (iStatus < 0)
        LOG_WRITE("*** error=%s \n", libusb_error_name(iStatus));
    if (device->pDeviceList != nullptr)
        libusb_free_device_list(device->pDeviceList, 1);
    if (pHandle != nullptr) {
        libusb_release_interface(pHandle, device->bInterfaceNumber);
        libusb_close(pHandle);
    }
    libusb_exit(nullptr);
}

// One attempt from library start to library exit; nothing outlives it.
int FWUpdateTask(int vendorId, int productId, QString strPort, const FWChunkReadFn& readChunk, int length,
                 unsigned int uiChunkTimeoutMs, const FWProgressFn& progress)
{
    userDevice stDevice;
    InitUserDevice(&stDevice, vendorId, productId);
    if (init_libusb() != 0) {
        LOG_WRITE("*** init_libusb failed! \n");
        return -1;
    }
    libusb_device_handle* pHandle = nullptr;
    int iStatus = 0;
    int iResult = OpenPrinter(&stDevice, strPort, &pHandle, &iStatus);
    if (iResult == 0)
        iResult = SendImage(pHandle, stDevice.bEndpointOut, readChunk, length, uiChunkTimeoutMs, progress, &iStatus);
    ReleaseAttempt(&stDevice, pHandle, iStatus);
    if (iResult == 0)
        LOG_WRITE("*** success! \n");
    return iResult;
}
