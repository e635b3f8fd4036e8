/*
 * Fills a USB_DEV_INFO for a device name. The name is first turned into a bus and a device number;
 * these select one entry of the SZF_USB_DEVICES list, whose parsed values are copied into the
 * record. Vendor and product names come from the ID list where it has them, else from the device's
 * own strings.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <syslog.h>
#include <unistd.h>

#include "kest/err.h"
#include "kest/plat_blockdev.h"
#include "kest/usb.h"
#include "keststorage/usb_text.h"

// Only the prefix of the name counts, so "sda" and "usb1" are both disks and an unknown prefix is
// USB_DEV_CLASS_OTHER.
static uint32_t ClassOfName(const char *szName)
{
    if (strncmp(szName, "lp", 2) == 0)
        return USB_DEV_CLASS_PRINTER;
    if (strncmp(szName, "ip", 2) == 0)
        return USB_DEV_CLASS_IP;
    if (strncmp(szName, "sd", 2) == 0 || strncmp(szName, "usb", 3) == 0)
        return USB_DEV_CLASS_DISK;
    return USB_DEV_CLASS_OTHER;
}

static int USBDevInfoParse(const char *szName, USB_DEV_INFO *pInfo, int bus, int device)
{
    FILE *fp = fopen(SZF_USB_DEVICES, "re");
    if (fp == nullptr) {
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    kusb::DevValues v;
    int found = kusb::DevListScan(fp, bus, device, KLIB_SRC, &v);
    fclose(fp);
    if (found < 0) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    if (found == 0)
        return -1; // not listed

    pInfo->devClass = ClassOfName(szName);
    pInfo->bus = v.bus;
    pInfo->level = v.level;
    pInfo->device = v.device;
    pInfo->speed = v.speed;
    pInfo->ifClass = v.ifClass;
    pInfo->ifSubClass = v.ifSubClass;
    pInfo->port = v.port;
    pInfo->vendorId = v.vendorId;
    pInfo->productId = v.productId;
    pInfo->interfaces = v.interfaces;
    snprintf(pInfo->driver, sizeof pInfo->driver, "%s", v.driver);
    // The ID list's names, where it has them, replace the device's own.
    KESTUSBDevLookup(v.vendorId, v.manufacturer, sizeof v.manufacturer, v.productId, v.product,
                     sizeof v.product);
    snprintf(pInfo->vendorName, sizeof pInfo->vendorName, "%s", v.manufacturer);
    snprintf(pInfo->productName, sizeof pInfo->productName, "%s", v.product);
    snprintf(pInfo->serial, sizeof pInfo->serial, "%s", v.serial);
    pInfo->id[0] = '\0';
    // The id needs all three parts: 0x1234, 0x5678 and the serial "AB12" give "1234:5678:AB12".
    // With any part missing it stays the empty string set above.
    if (v.vendorId != 0 && v.productId != 0 && v.serial[0] != '\0') {
        char id[160];
        snprintf(id, sizeof id, "%04lx:%04lx:%s", (unsigned long)v.vendorId,
                 (unsigned long)v.productId, v.serial);
        size_t n = strnlen(id, sizeof pInfo->id - 1); // the record's 127 characters
        memcpy(pInfo->id, id, n);
        pInfo->id[n] = '\0';
    }
    return 0;
}

int KESTUSBDevGetInfo(const char *szName, USB_DEV_INFO *pInfo)
{
    if (szName == nullptr || pInfo == nullptr || !kusb::PlainName(szName)) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // This open only probes for a medium. Any failure other than ENOMEDIUM is ignored, because the
    // numbers come from the tables and not from the device node.
    int fd = KPlatBlockDevOpen(("/dev/" + std::string(szName)).c_str(), O_RDONLY);
    if (fd >= 0)
        close(fd);
    else if (errno == ENOMEDIUM)
        return -1; // a card reader without a card
    int bus = 0, device = 0;
    if (KESTUSBIGetNumByName(szName, &bus, &device) != 0) {
        syslog(LOG_ERR, "%s: get devnum & busnum for [%s]", __func__, szName);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // pInfo is untouched up to here and is filled only once the device has been found in the list.
    return USBDevInfoParse(szName, pInfo, bus, device);
}
