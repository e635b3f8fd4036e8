/*
 * Fills a patch record from a raw FIS entry with no update planned yet, and works out how many
 * erase blocks the partition has to spare.
 */
#include <syslog.h>

#include "kest/err.h"
#include "updt_flash_internal.h"

int UPDTSetPatchFromFIS(UPDTPATCHINFO *pPatch, const void *pbEntry)
{
    if (pPatch == nullptr || pbEntry == nullptr || gUpdt.eraseBlockSize == 0) {
        syslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    UPDTFISENTRY entry;
    UPDTFisDecode(pbEntry, &entry);
    uint64_t ebs = gUpdt.eraseBlockSize;
    pPatch->start = entry.flash_base;
    pPatch->datalen = entry.data_length;
    pPatch->size = entry.size;
    pPatch->delta = 0;
    pPatch->fneedupdate = 0;
    // Size rounds down and data rounds up to whole blocks: with 65536-byte blocks, 1048576 bytes
    // holding 200000 give 16 - 4 = 12. A negative balance means the data needs more blocks than
    // the partition has.
    pPatch->balance = int32_t(int64_t(entry.size / ebs) - int64_t((entry.data_length + ebs - 1) / ebs));
    return 0;
}
