#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <algorithm>
#include <iterator>
#include <vector>
#include <syslog.h>

#include "kest/err.h"
#include "updt_flash_internal.h"

// Bytes to write and read back for the rows before row i.
static int64_t BytesBefore(int i)
{
    int64_t sum = 0;
    for (int j = 0; j < i; ++j)
        if (gUpdt.patchInfo[j].fneedupdate == 1)
            sum += 2 * int64_t(gUpdt.patchInfo[j].datalen);
    return sum;
}

// Up to three tries of unlock, erase, write and read back of datalen bytes of image.
static bool WritePartition(int i, const char *szDev, const std::string &image)
{
    UPDTPATCHINFO &rec = gUpdt.patchInfo[i];
    for (ssize_t k = 0; k < UPDT_PATCH_ATTEMPTS; ++k) {
        gUpdt.llProgressDone = BytesBefore(i);
        FlashProgressShow(true);
        if (KESTMTDUnlockPartition(szDev) != 0) {
            syslog(LOG_ERR, "%s: unlock [%s] fail", "UPDTDoPatch", szDev);
            continue;
        }
        syslog(LOG_ERR, "%s:%d(%s) Try to Erase MTD Partition(%s), [%zd/%d]...", KLIB_SRC, __LINE__, "UPDTDoPatch",
               szDev, k, UPDT_PATCH_ATTEMPTS);
        gUpdt.aulErasedStart[i] = rec.start;
        gUpdt.aulErasedSize[i] = rec.size;
        if (KESTMTDErasePartition(szDev) != 0) {
            syslog(LOG_ERR, "%s: KESTMTDErasePartition() fail", "UPDTDoPatch");
            continue;
        }
        syslog(LOG_ERR, "%s:%d(%s) Try to Write MTD Partition(%s), [%zd/%d]...", KLIB_SRC, __LINE__, "UPDTDoPatch",
               szDev, k, UPDT_PATCH_ATTEMPTS);
        // A moved partition without data is erased and nothing else.
        if (rec.datalen == 0)
            return true;
        if (UPDTCopyFile(image.c_str(), szDev, rec.datalen, UPDT_WRITE_CHUNK) != 0)
            continue;
        syslog(LOG_ERR, "%s:%d(%s) Try to Verify MTD Partition(%s), [%zd/%d]...", KLIB_SRC, __LINE__, "UPDTDoPatch",
               szDev, k, UPDT_PATCH_ATTEMPTS);
        if (UPDTVerifyFile(image.c_str(), szDev, rec.datalen, UPDT_VERIFY_CHUNK) == 0)
            return true;
    }
    syslog(LOG_ERR, "%s:%d(%s) Try to Update [%s] %zd counts failed ...", KLIB_SRC, __LINE__, "UPDTDoPatch", szDev,
           ssize_t(UPDT_PATCH_ATTEMPTS));
    return false;
}

static bool HasImage(const UPDTPATCHINFO &rec)
{
    return rec.file != nullptr && access(UpdatePath(rec.file).c_str(), F_OK) == 0;
}

// The old data of a partition moved without an image: the first datalen bytes
// of this run's backup of it, or of the partition itself under a group update
// (no backup then), held in memory before the flash is touched, so that the
// copy and its verification handle exactly those bytes.
static int HoldOldData(const UPDTPATCHINFO &rec, const char *szDev)
{
    PlainFd mem(memfd_create("kest-moved", MFD_CLOEXEC));
    if (mem.get() < 0)
        return -1;
    std::vector<char> data(rec.datalen);
    ssize_t got = -1;
    if (gUpdt.fGroupUpdate) {
        MtdFd dev(KPlatMtdOpen(szDev, O_RDONLY));
        if (dev.get() >= 0)
            got = ReadFull(dev.get(), data.data(), data.size(), true);
    } else {
        PlainFd backup(open(BackupPath(rec.part).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (backup.get() >= 0)
            got = ReadFull(backup.get(), data.data(), data.size(), false);
    }
    if (got != ssize_t(data.size()) || write(mem.get(), data.data(), data.size()) != ssize_t(data.size()))
        return -1;
    return mem.release();
}

// Where the bytes of row i come from: its image, or its old data held.
static std::string SourceOf(int i, const int *pHeld)
{
    const UPDTPATCHINFO &rec = gUpdt.patchInfo[i];
    if (pHeld[i] >= 0)
        return "/proc/self/fd/" + std::to_string(pHeld[i]);
    return UpdatePath(rec.file != nullptr ? rec.file : "");
}

namespace {
// The held descriptors of one call, closed on every way out.
struct HeldData {
    int fd[UPDT_PATCH_MAX];
    HeldData() { std::fill(std::begin(fd), std::end(fd), -1); }
    ~HeldData()
    {
        for (int f : fd)
            if (f >= 0)
                close(f);
    }
};
}  // namespace

int UPDTDoPatch(const void *pFis, int nEntries)
{
    if (pFis == nullptr || nEntries < 1) {
        syslog(LOG_ERR, "%s(%d): parameter error ", __func__, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // What this run changes is what a rollback has to put back.
    memset(gUpdt.afTouched, 0, sizeof gUpdt.afTouched);
    memset(gUpdt.aulErasedStart, 0, sizeof gUpdt.aulErasedStart);
    memset(gUpdt.aulErasedSize, 0, sizeof gUpdt.aulErasedSize);

    const int count = gUpdt.patchCount;
    for (int i = 0; i < count; ++i) {
        if (gUpdt.patchInfo[i].balance < 0) {
            syslog(LOG_ERR, "%s(%d): NEED RESIZE THE PARTITION", __func__, __LINE__);
            if (ErrUPDTAdjustPartitionSize(gUpdt.patchInfo, count) != 0) {
                syslog(LOG_ERR, "%s(%d): fail to resize", __func__, __LINE__);
                return -1;
            }
            break;
        }
    }
    HeldData held;
    for (int i = 0; i < count; ++i) {
        const UPDTPATCHINFO &rec = gUpdt.patchInfo[i];
        if (rec.fneedupdate != 1 || HasImage(rec) || rec.datalen == 0)
            continue;
        const char *dev = SzUPDTGetDeviceByName(rec.part);
        held.fd[i] = dev == nullptr ? -1 : HoldOldData(rec, dev);
        if (held.fd[i] < 0) {
            syslog(LOG_ERR, "%s(%d): fail to read the data of %s", __func__, __LINE__, rec.part);
            KLIB_ERR(ERR_READ_FAILED);
            return -1;
        }
    }
    gUpdt.llProgressTotal = BytesBefore(count);
    gUpdt.llProgressDone = 0;
    gUpdt.lastProgress = -1;

    for (int i = 0; i < count; ++i) {
        UPDTPATCHINFO &rec = gUpdt.patchInfo[i];
        if (rec.fneedupdate != 1) {
            syslog(LOG_ERR, "%s: skip updating [%s]", __func__, rec.part);
            continue;
        }
        const char *dev = SzUPDTGetDeviceByName(rec.part);
        if (dev == nullptr) {
            syslog(LOG_ERR, "%s(%d): fail to get device path", __func__, __LINE__);
            return -1;
        }
        gUpdt.afTouched[i] = 1;
        if (KESTMTDModifyPartitionSize(dev, rec.start, rec.size) != 0) {
            syslog(LOG_ERR, "%s: KESTMTDModifyPartitionSize() fail", __func__);
            KLIB_ERR(ERR_NO_DEVICE);
            return -1;
        }
        if (!WritePartition(i, dev, SourceOf(i, held.fd))) {
            KLIB_ERR(ERR_WRITE_FAILED);
            return -1;
        }
        KESTMTDFISINFO fis;
        memset(&fis, 0, sizeof fis);
        memcpy(fis.name, rec.part, strnlen(rec.part, sizeof fis.name - 1));
        fis.flash_base = rec.start;
        fis.size = rec.size;
        fis.data_length = rec.datalen;
        if (KESTMTDModifyFISEntry(gUpdt.szDevMtdPartition, &fis) != 0) {
            syslog(LOG_ERR, "%s: KESTMTDModifyFISEntry() fail", __func__);
            KLIB_ERR(ERR_NO_DEVICE);
            return -1;
        }
        syslog(LOG_ERR, "%s: Finish updating [%s]", __func__, rec.part);
    }
    return 0;
}
