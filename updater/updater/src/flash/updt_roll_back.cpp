/*
 * Puts partitions back to the state in a saved FIS directory, and supplies the directory and
 * partition-writing steps this needs. UPDTRollBack picks the rows that changed, checks their
 * backup files and hands them to FlashRestorePartition, which goes through FlashPutPartition. That
 * function keeps a strict order: resize and unlock the device, mark the entries in the way, erase,
 * write, verify, and only then set the final entry. A FlashDirectory is the in-memory copy of the
 * on-flash entries, shared by successive attempts and kept in step with what was really written.
 */
#include <cstring>
#include <sys/stat.h>
#include <syslog.h>

#include "kest/err.h"
#include "updt_baseline_internal.h"
#include "updt_flash_internal.h"

static constexpr int kRestoreChunk = 131072;

// Row i was changed by this run, or its old flash range was erased through
// another partition that grew over it.
static bool Changed(int i, const UPDTFISENTRY &old)
{
    // A touched row counts as changed at once; the range test below is for rows whose own flag is
    // clear.
    if (gUpdt.afTouched[i])
        return true;
    uint64_t lo = old.flash_base, hi = lo + old.size;
    for (int j = 0; j < gUpdt.patchCount && j < UPDT_PATCH_MAX; ++j) {
        uint64_t a = gUpdt.aulErasedStart[j], b = a + gUpdt.aulErasedSize[j];
        // Ranges are half open, so ranges that merely touch do not overlap. With an old range
        // 0x200000-0x300000 and an erase of 0x80000 bytes at 0x2C0000, 0x2C0000 < 0x300000 and
        // 0x200000 < 0x340000, so the row is changed. A zero size means row j erased nothing.
        if (gUpdt.aulErasedSize[j] != 0 && a < hi && lo < b)
            return true;
    }
    return false;
}

// Asks twice: the first call, without a buffer, only yields the byte size for the second. An empty
// directory counts as failure, and *pCount may be -1 when false is returned.
bool FlashReadDirectory(const char *szDev, std::vector<unsigned char> *pFis, int *pCount)
{
    int cb = 0;
    *pCount = KESTMTDGetPartitionInfo(szDev, nullptr, 0, &cb);
    if (*pCount < 1 || cb <= 0)
        return false;
    pFis->resize(size_t(cb));
    *pCount = KESTMTDGetPartitionInfo(szDev, pFis->data(), cb, &cb);
    return *pCount >= 1;
}

static KESTMTDFISINFO FisInfo(const UPDTFISENTRY &e)
{
    KESTMTDFISINFO fis;
    memset(&fis, 0, sizeof fis);
    // Copies at most one byte less than the field, so the zeroed structure always leaves the name
    // terminated.
    memcpy(fis.name, e.name, strnlen(e.name, sizeof fis.name - 1));
    fis.flash_base = e.flash_base;
    fis.size = e.size;
    fis.data_length = e.data_length;
    return fis;
}

void FlashDirectoryFrom(const void *pFis, int nEntries, FlashDirectory *pDir)
{
    // A negative count gives an empty list, and the loop below then does not run.
    pDir->entries.assign(size_t(nEntries > 0 ? nEntries : 0), UPDTFISENTRY{});
    for (int i = 0; i < nEntries; ++i)
        UPDTFisDecode(FisEntryAt(pFis, i), &pDir->entries[size_t(i)]);
}

bool FlashDirectoryRead(FlashDirectory *pDir)
{
    std::vector<unsigned char> fis;
    int count = 0;
    if (!FlashReadDirectory(gUpdt.szDevMtdPartition, &fis, &count))
        return false;
    FlashDirectoryFrom(fis.data(), count, pDir);
    return true;
}

// Marks the entries that overlap [lo, hi) and the one named szName, wherever it lies. It stops at
// the first failed write, leaving earlier marks in place on the flash and in pDir.
bool FlashDirectoryMark(FlashDirectory *pDir, const char *szName, uint64_t lo, uint64_t hi, const char *szWho)
{
    for (UPDTFISENTRY &e : pDir->entries) {
        // The end is computed in 64 bits, so a partition reaching the top of the 32-bit range does
        // not wrap to 0.
        const bool meets = e.size != 0 && e.flash_base < hi && lo < uint64_t(e.flash_base) + e.size;
        // Entries already marked are passed over, so a repeated attempt does not write them again.
        if (e.data_length == kFlashEntryMarked || (!meets && strcmp(e.name, szName) != 0))
            continue;
        UPDTFISENTRY marked = e;
        marked.data_length = kFlashEntryMarked;
        KESTMTDFISINFO info = FisInfo(marked);
        if (KESTMTDModifyFISEntry(gUpdt.szDevMtdPartition, &info) != 0) {
            syslog(LOG_ERR, "%s: KESTMTDModifyFISEntry() fail", szWho);
            return false;
        }
        // The memory copy changes only after the flash write succeeded; otherwise a retry would
        // skip an entry that was never marked.
        e = marked;
    }
    return true;
}

// Writes the entry, then rereads the whole directory and succeeds only if the entry of that name
// shows the base, size and data length asked for. A name that is not found is a failure too.
bool FlashDirectorySet(FlashDirectory *pDir, const UPDTFISENTRY &entry, const char *szWho)
{
    KESTMTDFISINFO info = FisInfo(entry);
    if (KESTMTDModifyFISEntry(gUpdt.szDevMtdPartition, &info) != 0) {
        syslog(LOG_ERR, "%s: KESTMTDModifyFISEntry() fail", szWho);
        return false;
    }
    if (!FlashDirectoryRead(pDir)) {
        syslog(LOG_ERR, "%s(%d): fail to read %s", szWho, __LINE__, gUpdt.szDevMtdPartition);
        return false;
    }
    // Compares with info.name, the possibly shortened name that was really sent, rather than
    // entry.name.
    for (const UPDTFISENTRY &e : pDir->entries)
        if (strcmp(e.name, info.name) == 0)
            return e.flash_base == info.flash_base && e.size == info.size && e.data_length == info.data_length;
    return false;
}

// Gives the device the range in entry and fills it with cbData bytes of source; with cbData 0 the
// partition is only erased. Any failure returns at once, and once marking has succeeded the entry
// stays marked until a later attempt gets through.
bool FlashPutPartition(FlashDirectory *pDir, const char *szDev, const UPDTFISENTRY &entry, const std::string &source,
                       uint32_t cbData, const char *szWho)
{
    // Must come before the erase: KESTMTDErasePartition clears whatever size the device reports,
    // so an old size would erase the wrong extent.
    if (KESTMTDModifyPartitionSize(szDev, entry.flash_base, entry.size) != 0) {
        syslog(LOG_ERR, "%s: KESTMTDModifyPartitionSize() fail", szWho);
        return false;
    }
    if (KESTMTDUnlockPartition(szDev) != 0) {
        syslog(LOG_ERR, "%s: unlock [%s] fail", szWho, szDev);
        return false;
    }
    // Read only when the list is still empty; later attempts reuse the copy with its marks.
    if (pDir->entries.empty() && !FlashDirectoryRead(pDir)) {
        syslog(LOG_ERR, "%s(%d): fail to read %s", szWho, __LINE__, gUpdt.szDevMtdPartition);
        return false;
    }
    // Marking precedes the erase so that a run cut short from here on leaves entries that do not
    // pass for whole ones.
    if (!FlashDirectoryMark(pDir, entry.name, entry.flash_base, uint64_t(entry.flash_base) + entry.size, szWho))
        return false;
    syslog(LOG_ERR, "%s:%d(%s) KESTMTDErasePartition(%s)...", KLIB_SRC, __LINE__, szWho, szDev);
    if (KESTMTDErasePartition(szDev) != 0) {
        syslog(LOG_ERR, "%s: KESTMTDErasePartition() fail", szWho);
        return false;
    }
    if (cbData != 0 && (FlashCopyToDevice(source.c_str(), szDev, cbData, kRestoreChunk, false) != 0 ||
                        FlashVerifyDevice(source.c_str(), szDev, cbData, kRestoreChunk, false) != 0)) {
        syslog(LOG_ERR, "%s(%d): fail to write %s from %s", szWho, __LINE__, szDev, source.c_str());
        return false;
    }
    return FlashDirectorySet(pDir, entry, szWho);
}

bool FlashRestorePartition(FlashDirectory *pDir, const char *szDev, const UPDTFISENTRY &old,
                           const std::string &backup)
{
    // The length is the full partition size, not data_length, because the backup is required to be
    // as long as the partition.
    return FlashPutPartition(pDir, szDev, old, backup, old.size, "UPDTRollBack");
}

// pFis is the directory as saved before the changes, and the restores aim at its bases and sizes.
// Returns 0 when nothing failed, including when nothing had to be restored, and -1 when at least
// one row could not be handled.
int UPDTRollBack(const void *pFis, int nEntries)
{
    if (pFis == nullptr || nEntries < 1) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // Every partition gets its chance: a partition left half-written is worse
    // than a rollback that reports a failure.
    int ret = 0;
    // rolling makes the "rollback" record appear once, before the first restore; recording drops
    // to false at the first failed record and stays there.
    bool rolling = false, recording = true;
    FlashDirectory dir;  // read by the first restore's attempts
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
        // lstat does not follow a symbolic link, so a link is refused like a missing file, as is a
        // backup whose length differs from the old partition size. This is checked before the
        // erase, while the flash still holds its present data.
        if (lstat(backup.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) != old.size) {
            syslog(LOG_ERR, "%s(%d): no usable backup %s of [%s]", __func__, __LINE__, backup.c_str(), rec.part);
            KLIB_ERR(ERR_NOT_EXIST);
            ret = -1;
            continue;
        }
        // The journal says the run turned back, and which restore a kill cut.
        // A record that cannot be written never stops the restore: the
        // journal then ends where it stands (a record after a missing one
        // would tell a later run a wrong story), and the restores go on.
        if (recording && ((!rolling && !updt_baseline::Journal("rollback")) ||
                          !updt_baseline::Journal(std::string("begin restore ") + rec.part))) {
            syslog(LOG_ERR, "%s(%d): fail to record the restore of [%s], restoring it all the same", __func__,
                   __LINE__, rec.part);
            recording = false;
        }
        rolling = true;
        bool done = false;
        // Each attempt repeats the whole sequence from resize to final entry, so a half-written
        // earlier attempt is erased again.
        for (int k = 0; k < UPDT_PATCH_ATTEMPTS && !done; ++k)
            done = FlashRestorePartition(&dir, dev, old, backup);
        if (!done) {
            KLIB_ERR(ERR_WRITE_FAILED);
            ret = -1;
        } else if (recording && !updt_baseline::Journal(std::string("end restore ") + rec.part)) {
            syslog(LOG_ERR, "%s(%d): fail to record the end of the restore of [%s]", __func__, __LINE__, rec.part);
            recording = false;
        }
    }
    return ret;
}
