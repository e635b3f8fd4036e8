#include <cstring>
#include <sys/stat.h>
#include <syslog.h>

#include "kest/err.h"
#include "updt_flash_internal.h"

static constexpr int kRestoreChunk = 131072;

// Row i was changed by this run, or its old flash range was erased through
// another partition that grew over it.
static bool Changed(int i, const UPDTFISENTRY &old)
{
    if (gUpdt.afTouched[i])
        return true;
    uint64_t lo = old.flash_base, hi = lo + old.size;
    for (int j = 0; j < gUpdt.patchCount && j < UPDT_PATCH_MAX; ++j) {
        uint64_t a = gUpdt.aulErasedStart[j], b = a + gUpdt.aulErasedSize[j];
        if (gUpdt.aulErasedSize[j] != 0 && a < hi && lo < b)
            return true;
    }
    return false;
}

bool FlashRestorePartition(const char *szDev, const UPDTFISENTRY &old, const std::string &backup)
{
    if (KESTMTDModifyPartitionSize(szDev, old.flash_base, old.size) != 0) {
        syslog(LOG_ERR, "%s: KESTMTDModifyPartitionSize() fail", "UPDTRollBack");
        return false;
    }
    if (KESTMTDUnlockPartition(szDev) != 0) {
        syslog(LOG_ERR, "%s: unlock [%s] fail", "UPDTRollBack", szDev);
        return false;
    }
    syslog(LOG_ERR, "%s:%d(%s) KESTMTDErasePartition(%s)...", KLIB_SRC, __LINE__, "UPDTRollBack", szDev);
    if (KESTMTDErasePartition(szDev) != 0) {
        syslog(LOG_ERR, "%s: KESTMTDErasePartition() fail", "UPDTRollBack");
        return false;
    }
    if (FlashCopyToDevice(backup.c_str(), szDev, old.size, kRestoreChunk, false) != 0 ||
        FlashVerifyDevice(backup.c_str(), szDev, old.size, kRestoreChunk, false) != 0) {
        syslog(LOG_ERR, "%s(%d): fail to restore %s from %s", "UPDTRollBack", __LINE__, szDev, backup.c_str());
        return false;
    }
    KESTMTDFISINFO fis;
    memset(&fis, 0, sizeof fis);
    memcpy(fis.name, old.name, strnlen(old.name, sizeof fis.name - 1));
    fis.flash_base = old.flash_base;
    fis.size = old.size;
    fis.data_length = old.data_length;
    if (KESTMTDModifyFISEntry(gUpdt.szDevMtdPartition, &fis) != 0) {
        syslog(LOG_ERR, "%s: KESTMTDModifyFISEntry() fail", "UPDTRollBack");
        return false;
    }
    return true;
}

int UPDTRollBack(const void *pFis, int nEntries)
{
    if (pFis == nullptr || nEntries < 1) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // Every partition gets its chance: a partition left half-written is worse
    // than a rollback that reports a failure.
    int ret = 0;
    for (int i = 0; i < gUpdt.patchCount; ++i) {
        const UPDTPATCHINFO &rec = gUpdt.patchInfo[i];
        if (rec.fneedupdate != 1) {
            syslog(LOG_ERR, "%s: skip recoverying [%s]", __func__, rec.part);
            continue;
        }
        int idx = GetIdxByName(rec.part, pFis, nEntries);
        if (idx < 0) {
            syslog(LOG_ERR, "%s(%d): get idx of partition %d [%s] fail", __func__, __LINE__, i,
                   rec.part != nullptr ? rec.part : "");
            ret = -1;
            continue;
        }
        UPDTFISENTRY old;
        UPDTFisDecode(FisEntryAt(pFis, idx), &old);
        // Untouched partitions, the boot loader above all, are not erased again.
        if (!Changed(i, old)) {
            syslog(LOG_ERR, "%s: skip recoverying [%s]", __func__, rec.part);
            continue;
        }
        const char *dev = SzUPDTGetDeviceByName(rec.part);
        if (dev == nullptr) {
            syslog(LOG_ERR, "%s(%d): fail to get device path", __func__, __LINE__);
            ret = -1;
            continue;
        }
        std::string backup = BackupPath(old.name);
        struct stat st;
        if (lstat(backup.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) != old.size) {
            syslog(LOG_ERR, "%s(%d): no usable backup %s of [%s]", __func__, __LINE__, backup.c_str(), rec.part);
            KLIB_ERR(ERR_NOT_EXIST);
            ret = -1;
            continue;
        }
        bool done = false;
        for (int k = 0; k < UPDT_PATCH_ATTEMPTS && !done; ++k)
            done = FlashRestorePartition(dev, old, backup);
        if (!done) {
            KLIB_ERR(ERR_WRITE_FAILED);
            ret = -1;
        }
    }
    return ret;
}
