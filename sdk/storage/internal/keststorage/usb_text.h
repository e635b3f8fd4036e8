// Readers of the USB device list, the USB ID list and a backup disk's sectors,
// on open streams and buffers, reachable by the fuzz targets.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

namespace kusb {

// A name of the hot-plug files that may follow "/dev/": no '/', not "." or "..".
inline bool PlainName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// What the device list says of one device.
struct DevValues {
    int32_t bus = 0, level = 0, device = 0, speed = 0, port = 0;
    uint32_t vendorId = 0, productId = 0;
    int32_t interfaces = 0, ifClass = 0, ifSubClass = 0;
    char driver[128] = {}, manufacturer[128] = {}, product[128] = {}, serial[128] = {};
};

// Scans the usbfs device list (T:, P:, S:, C:, I: lines) for the device with
// that bus and device number: 1 with its values, 0 when it is not listed, -1
// when memory runs out. Unparsable lines are logged under szSrc.
int DevListScan(FILE *fp, int bus, int device, const char *szSrc, DevValues *pValues);

// Looks the vendor and product up in a USB ID list: 0 when the vendor line was
// found (its name written, and the product's when it is listed before the
// next vendor), -1 when the list ends before the vendor or inside its product
// lines. Names are trimmed and cut to size - 1 characters.
int IdListLookup(FILE *fp, uint32_t vendorId, char *szVendor, int cbVendor, uint32_t productId,
                 char *szProduct, int cbProduct);

// Sector 0 of a backup disk: the type of partition 1 (0x07, 0x0B or 0x83), or
// one of the reasons it is none.
inline constexpr int kBkpNoSignature = -1, kBkpBadType = -2, kBkpBadStart = -3;
int BkpPartitionType(const uint8_t *pSector);
// Whether sector 16064 holds the marker and its zero byte.
bool BkpMarkerOk(const uint8_t *pSector);

}  // namespace kusb
