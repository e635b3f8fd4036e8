#include <cstring>
#include <strings.h>
#include <syslog.h>

#include "kest/err.h"
#include "updt_flash_internal.h"

bool FlashEntriesApart(const void *pFis, int nEntries, const char *szWho)
{
    for (int i = 0; i < nEntries; ++i) {
        UPDTFISENTRY a;
        UPDTFisDecode(FisEntryAt(pFis, i), &a);
        for (int j = i + 1; j < nEntries; ++j) {
            UPDTFISENTRY b;
            UPDTFisDecode(FisEntryAt(pFis, j), &b);
            const uint64_t aEnd = uint64_t(a.flash_base) + a.size, bEnd = uint64_t(b.flash_base) + b.size;
            if (a.size != 0 && b.size != 0 && a.flash_base < bEnd && b.flash_base < aEnd) {
                syslog(LOG_ERR, "%s(%d): partitions [%s] and [%s] overlap in the FIS directory", szWho, __LINE__,
                       a.name, b.name);
                return false;
            }
        }
    }
    return true;
}

// The device of a name in the current map, without a log line for a name the
// map does not hold (the backup refuses that one).
static const char *DeviceOf(const char *szName)
{
    for (const UPDTDEVMAP *m = gUpdt.pDevMap; m != nullptr && m->part != nullptr; ++m)
        if (strcasecmp(m->part, szName) == 0)
            return m->dev;
    return nullptr;
}

int UPDTCheckFlashLayout(const void *pFis, int nEntries)
{
    if (pFis == nullptr || nEntries < 1) {
        syslog(LOG_ERR, "%s(%d): parameter error ", __func__, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (!FlashEntriesApart(pFis, nEntries, __func__)) {
        KLIB_ERR(ERR_BAD_FORMAT);
        return -1;
    }
    // A killed run may have resized a device and not yet its entry (or the
    // other way round): writing through either would erase a neighbour.
    for (int i = 0; i < nEntries; ++i) {
        UPDTFISENTRY e;
        UPDTFisDecode(FisEntryAt(pFis, i), &e);
        const char *dev = DeviceOf(e.name);
        struct mtd_info_user info;
        if (e.data_length > e.size) {
            syslog(LOG_ERR, "%s(%d): the data of [%s] (0x%08X) is past its size (0x%08X)", __func__, __LINE__, e.name,
                   e.data_length, e.size);
        } else if (dev != nullptr && KESTMTDGetDeviceInfo(dev, &info, int(sizeof info)) == 0 && info.size != e.size) {
            syslog(LOG_ERR, "%s(%d): the entry of [%s] covers 0x%08X bytes, its device %s 0x%08X", __func__, __LINE__,
                   e.name, e.size, dev, info.size);
        } else {
            continue;
        }
        KLIB_ERR(ERR_BAD_FORMAT);
        return -1;
    }
    return 0;
}
