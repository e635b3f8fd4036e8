/*
 * Tells from a disk's name which kind of port it sits on. Partition number and /dev/ prefix are
 * removed first; "kestboot" and "isd" names are then decided by prefix, while an "sd" name is
 * looked up by its third letter in the masks kept in g_portMasks. A disk on an eSATA bit is also
 * searched in the expansion device list, which separates EUNIT from ESATA.
 */
#include <cstring>
#include <syslog.h>

#include "external_internal.h"
#include "kest/conf.h"
#include "kest/disk.h"
#include "kest/err.h"
#include "kest/file.h"
#include "keststorage/storage_text.h"

namespace kext {
PortMasks g_portMasks;
}

// One optional mask: absent or unreadable counts as no port of that kind.
static uint64_t PortMaskRead(const char *szKey, bool *pFound)
{
    char text[65] = "";
    uint64_t mask = 0;
    *pFound = KLIBCFileGetKeyValue(SZF_DEF_KESTINFO, szKey, text, sizeof text, 0) > 0 &&
              kstor::PortMaskParse(text, &mask);
    return *pFound ? mask : 0;
}

static bool ExpansionListHas(const char *szName)
{
    char list[1024];
    // The list call also returns -1 when it finds no device at all, which here simply means "not a
    // member".
    if (kext::ExpansionDeviceListGet(0, list, sizeof list) != 0)
        return false;
    // Whole items: "sdc" is no member when only "sdca" is listed.
    size_t len = strlen(szName);
    for (const char *p = list; *p != '\0';) {
        const char *end = strchr(p, ' ');
        size_t n = end != nullptr ? size_t(end - p) : strlen(p);
        if (n == len && strncmp(p, szName, n) == 0)
            return true;
        p += n;
        while (*p == ' ')
            ++p;
    }
    return false;
}

static DISK_PORT_TYPE ExternalDiskPortTypeGet(const char *szName)
{
    kext::PortMasks &m = kext::g_portMasks;
    // Zero doubles as "not loaded yet", so all four masks are read together once and then kept;
    // while the USB mask is 0, each lookup reads them again.
    if (m.usb == 0) {
        bool found = false;
        uint64_t usb = PortMaskRead(SZK_USB_PORT_CFG, &found);
        if (!found) {
            syslog(LOG_ERR, "%s:%d Get %s key from %s Error", KLIB_SRC, __LINE__, SZK_USB_PORT_CFG,
                   SZF_DEF_KESTINFO);
            return DISK_PORT_TYPE_INVALID;
        }
        m.usb = usb;
        // Only the USB key is required. A missing key among these three leaves its mask at 0, and
        // no disk is then matched to that kind.
        m.esata = PortMaskRead(SZK_ESATA_PORT_CFG, &found);
        m.internal = PortMaskRead(SZK_INTERNAL_PORT_CFG, &found);
        m.cache = PortMaskRead(SZK_CACHE_PORT_CFG, &found);
    }
    if (strncmp(szName, "isd", 3) == 0)
        return DISK_PORT_TYPE_ISD;
    if (strncmp(szName, "sd", 2) != 0) {
        syslog(LOG_DEBUG, "%s:%d expected sdx or /dev/sdx, not %s, not match any port type", KLIB_SRC,
               __LINE__, szName);
        return DISK_PORT_TYPE_INVALID;
    }
    // Only a letter a-z has a bit: a shift by anything else is meaningless.
    char c = szName[2];
    if (c < 'a' || c > 'z')
        return DISK_PORT_TYPE_UNKNOWN;
    // 'a' is bit 0 and 'c' is bit 2, so "sdc" is tested against 0x4.
    uint64_t bit = uint64_t(1) << (c - 'a');
    // The order of the tests decides when a letter is set in several masks: eSATA wins, then
    // internal, USB and cache.
    if ((m.esata & bit) != 0)
        return ExpansionListHas(szName) ? DISK_PORT_TYPE_EUNIT : DISK_PORT_TYPE_ESATA;
    if ((m.internal & bit) != 0)
        return DISK_PORT_TYPE_INTERNAL;
    if ((m.usb & bit) != 0)
        return DISK_PORT_TYPE_USB;
    if ((m.cache & bit) != 0)
        return DISK_PORT_TYPE_CACHE;
    return DISK_PORT_TYPE_UNKNOWN;
}

DISK_PORT_TYPE KESTExternalDiskPortCheck(const char *szDiskPath)
{
    if (szDiskPath == nullptr) {
        syslog(LOG_ERR, "%s:%d device path should not be NULL", KLIB_SRC, __LINE__);
        return DISK_PORT_TYPE_INVALID;
    }
    char disk[32];
    if (KESTDiskPartitionNumRemove(szDiskPath, disk, sizeof disk) != 0)
        return DISK_PORT_TYPE_INVALID;
    const char *name = disk;
    if (const char *dev = strstr(disk, "/dev/"))
        name = dev + 5;
    // Decided before the masks are touched, so this name needs no port configuration.
    if (strncmp(name, "kestboot", 8) == 0)
        return DISK_PORT_TYPE_KESTBOOT;
    return ExternalDiskPortTypeGet(name);
}
