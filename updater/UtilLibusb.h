#pragma once

// The updater's USB seam: finds a Velqor printer on the bus by its IDs and
// serial number and streams a firmware image to its bulk OUT endpoint.

#include <QString>

#include <cstdint>
#include <functional>
#include <libusb.h>

// The printer looked for, and what the search found, for one attempt.
struct userDevice
{
    uint16_t idVendor;
    uint16_t idProduct;
    uint8_t bInterfaceClass;     // 7: USB printer class
    uint8_t bInterfaceSubClass;
    uint8_t bTransferType;       // 2: bulk
    libusb_device* pDevice;      // the device found, owned by pDeviceList
    libusb_device** pDeviceList; // kept with its references until clean-up
    uint8_t bEndpointIn;
    uint8_t bEndpointOut;
    uint8_t bInterfaceNumber;
};

// The image goes out in bulk transfers of at most this many bytes.
constexpr int c_iBulkChunkSize = 1024 * 1024;
// How long one chunk may take before it counts as failed. A slow printer
// takes 1 MiB in a few seconds; one that never answers must not freeze the
// window for ever.
constexpr unsigned int c_uiBulkChunkTimeoutMs = 30000;

// Initialises the library's default context: 0, or -1.
int init_libusb();

// Finds the first openable device with the wanted IDs and accepts it when
// its serial number starts with the one in strPort: 0, or negative.
int get_device_descriptor(libusb_device_descriptor* descriptor, userDevice* device, QString strPort);

// Finds a printer-class setting with bulk IN and bulk OUT 0x01: 0, -1, -2.
int get_device_endpoint(libusb_device_descriptor* descriptor, userDevice* device);

// Records the setting's bulk endpoints; 1 when both directions exist.
int match_with_endpoint(const libusb_interface_descriptor* setting, userDevice* device);

// Told the bytes of the image the printer has taken so far, after every
// accepted chunk; called on the thread that runs the attempt.
using FWProgressFn = std::function<void(int iSent)>;
// Fills pChunk with the iSize bytes of the image that start at iOffset,
// just before they are sent; false when the image cannot be read, which
// ends the attempt like a failed chunk.
using FWChunkReadFn = std::function<bool(int iOffset, unsigned char* pChunk, int iSize)>;

// One complete transfer attempt, from library start to library exit, for
// an image of length bytes read chunk by chunk through readChunk:
// 0 ok, -1 init, -2 not found, -3 no interface, -4 open, -5 claim, -7 chunk.
int FWUpdateTask(int vendorId, int productId, QString strPort, const FWChunkReadFn& readChunk, int length,
                 unsigned int uiChunkTimeoutMs = c_uiBulkChunkTimeoutMs,
                 const FWProgressFn& progress = nullptr);
