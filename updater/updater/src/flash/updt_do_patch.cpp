#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>
#include <syslog.h>

#include <openssl/evp.h>

#include "kest/err.h"
#include "kestcore/tmp_dir.h"
#include "updt_baseline_internal.h"
#include "updt_flash_internal.h"
#include "updt_check_internal.h"
#include "updt_internal.h"

// Bytes to write and read back for the rows before row i.
static int64_t BytesBefore(int i)
{
    int64_t sum = 0;
    for (int j = 0; j < i; ++j)
        if (gUpdt.patchInfo[j].fneedupdate == 1)
            sum += 2 * int64_t(gUpdt.patchInfo[j].datalen);
    return sum;
}

// Why the writing failed, for the installer's line.
static void BlameWrite(const std::string &what, int err = 0)
{
    updt_check::SetFault(UPDT_ERR_INSTALL, updt_check::WithErrno(what, err));
}

// Up to three tries of unlock, erase, write and read back of datalen bytes of
// the source: the row's image, or the old data of a partition moved without one.
// A directory that cannot be marked fails the partition at once, as a failed
// rewrite of its entry does.
static bool WritePartition(FlashDirectory *pDir, int i, const char *szDev, const std::string &source, bool fImage)
{
    UPDTPATCHINFO &rec = gUpdt.patchInfo[i];
    bool marked = false;
    std::string last;  // where the last attempt failed, for the installer's line
    for (ssize_t k = 0; k < UPDT_PATCH_ATTEMPTS; ++k) {
        gUpdt.llProgressDone = BytesBefore(i);
        FlashProgressShow(true);
        if (KESTMTDUnlockPartition(szDev) != 0) {
            last = updt_check::WithErrno("its unlock", errno);
            syslog(LOG_ERR, "%s: unlock [%s] fail", "UPDTDoPatch", szDev);
            continue;
        }
        syslog(LOG_ERR, "%s:%d(%s) Try to Erase MTD Partition(%s), [%zd/%d]...", KLIB_SRC, __LINE__, "UPDTDoPatch",
               szDev, k, UPDT_PATCH_ATTEMPTS);
        gUpdt.aulErasedStart[i] = rec.start;
        gUpdt.aulErasedSize[i] = rec.size;
        if (!marked && !FlashDirectoryMark(pDir, rec.part, rec.start, uint64_t(rec.start) + rec.size, "UPDTDoPatch"))
            return false;
        marked = true;
        if (KESTMTDErasePartition(szDev) != 0) {
            last = updt_check::WithErrno("its erase", errno);
            syslog(LOG_ERR, "%s: KESTMTDErasePartition() fail", "UPDTDoPatch");
            continue;
        }
        syslog(LOG_ERR, "%s:%d(%s) Try to Write MTD Partition(%s), [%zd/%d]...", KLIB_SRC, __LINE__, "UPDTDoPatch",
               szDev, k, UPDT_PATCH_ATTEMPTS);
        // A partition moved without an image and without data is erased and
        // nothing else; an empty image is no image, and its copy fails.
        if (!fImage && rec.datalen == 0)
            return true;
        if (UPDTCopyFile(source.c_str(), szDev, rec.datalen, UPDT_WRITE_CHUNK) != 0) {
            last = updt_check::WithErrno("its write", errno);
            continue;
        }
        syslog(LOG_ERR, "%s:%d(%s) Try to Verify MTD Partition(%s), [%zd/%d]...", KLIB_SRC, __LINE__, "UPDTDoPatch",
               szDev, k, UPDT_PATCH_ATTEMPTS);
        if (UPDTVerifyFile(source.c_str(), szDev, rec.datalen, UPDT_VERIFY_CHUNK) == 0)
            return true;
        last = KLIBCErrGet() == ERR_IO ? "its read-back, which differs from the image"
                                       : updt_check::WithErrno("its read-back", errno);
    }
    BlameWrite(std::string("writing partition ") + rec.part + " (" + szDev + ") failed " +
          std::to_string(UPDT_PATCH_ATTEMPTS) + " times, the last at " + last);
    syslog(LOG_ERR, "%s:%d(%s) Try to Update [%s] %zd counts failed ...", KLIB_SRC, __LINE__, "UPDTDoPatch", szDev,
           ssize_t(UPDT_PATCH_ATTEMPTS));
    return false;
}

// Anything under the image's name counts (the copy refuses what is not a
// regular file): only a partition without one is moved with its old data.
static bool HasImage(const UPDTPATCHINFO &rec)
{
    struct stat st;
    return rec.file != nullptr && (lstat(UpdatePath(rec.file).c_str(), &st) == 0 || errno != ENOENT);
}

namespace {
// The held files of one call, in a private folder of /tmp removed on every
// way out; a killed run's goes with the next run that holds data.
struct HeldData {
    kfile::PrivateTmpDir dir;
    bool made = false;
    std::string path[UPDT_PATCH_MAX];
};
}  // namespace

// Writes all of cb bytes; a short write is tried on, so that a full disk
// fails with its own errno. false with errno.
static bool WriteWhole(int fd, const char *p, size_t cb)
{
    while (cb > 0) {
        const ssize_t n = write(fd, p, cb);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        cb -= size_t(n);
    }
    return true;
}

// The old data of a partition moved without an image: the first datalen bytes
// of the backup of it, or of the partition itself under a group update that
// has no backup, held before the flash is touched, so that the copy and its
// verification handle exactly those bytes. A run with a baseline holds them
// in a private file of /tmp (the backup is the durable copy); a group update
// holds them in the saved folder (HoldBegin, HoldMark), synced, as the only copy
// once the move begins. The file's path, or empty.
static std::string HoldOldData(const UPDTPATCHINFO &rec, const char *szDev, HeldData *pHeld, bool fDurable)
{
    std::vector<char> data(rec.datalen);
    ssize_t got = -1;
    if (gUpdt.fGroupUpdate && !gUpdt.fResumed) {
        MtdFd dev(KPlatMtdOpen(szDev, O_RDONLY));
        if (dev.get() >= 0)
            got = ReadFull(dev.get(), data.data(), data.size(), true);
    } else {
        PlainFd backup(UPDTOpenRegular(BackupPath(rec.part).c_str()));
        if (backup.get() >= 0)
            got = ReadFull(backup.get(), data.data(), data.size(), false);
    }
    if (got != ssize_t(data.size()))
        return "";
    if (!fDurable && !pHeld->made && pHeld->dir.Make(UPDT_HELD_PREFIX) != 0)
        return "";
    pHeld->made = pHeld->made || !fDurable;
    const std::string path = fDurable ? updt_baseline::HeldPath(rec.part) : pHeld->dir.Path() + "/" + rec.part;
    PlainFd held(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (held.get() < 0)
        return "";
    if (!WriteWhole(held.get(), data.data(), data.size()) || (fDurable && fsync(held.get()) != 0) ||
        close(held.release()) != 0)
        return "";
    return path;
}

// A group update's hold begins in an empty baseline folder: no mark stands
// (an earlier run's was finished before this run planned), and what an
// unmarked folder holds was never trusted. A copy set aside earlier is never
// used: its room is the hold's, as it is a normal install's baseline's.
// false with errno.
static bool HoldBegin()
{
    const std::string dir = updt_baseline::Dir();
    if (updt_baseline::MarkFound()) {
        errno = EEXIST;
        return false;
    }
    return updt_baseline::Prepare() && updt_baseline::RemoveAside() && updt_baseline::RemoveAny(dir) &&
           mkdir(dir.c_str(), 0700) == 0;
}

// The hold's plan, synced, then the mark over the folder: from here on a
// later run of any kind finds the held data (UPDTRestoreBaseline), and this
// run's journal records its writing. false with errno.
static bool HoldMark(const std::string &plan)
{
    PlainFd out(open(updt_baseline::PlanPath().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    return out.get() >= 0 && WriteWhole(out.get(), plan.data(), plan.size()) &&
           fsync(out.get()) == 0 && close(out.release()) == 0 && updt_baseline::Mark();
}

// The MD5 of the first cb bytes of a file, which the run's last read-back
// compares the partition with.
static bool DataMd5(const std::string &path, uint32_t cb, unsigned char *pMd5)
{
    std::vector<char> data(cb);
    PlainFd in(UPDTOpenRegular(path.c_str()));
    unsigned int n = 0;
    return in.get() >= 0 && ReadFull(in.get(), data.data(), data.size(), false) == ssize_t(data.size()) &&
           EVP_Digest(data.data(), data.size(), pMd5, &n, EVP_md5(), nullptr) == 1 && n == 16;
}

static std::string Hex(const unsigned char *pMd5)
{
    char hex[33];
    for (int i = 0; i < 16; ++i)
        snprintf(hex + 2 * i, 3, "%02x", pMd5[i]);
    return hex;
}

// Where the bytes of row i come from: its image, or its old data held.
static std::string SourceOf(int i, const HeldData &held)
{
    const UPDTPATCHINFO &rec = gUpdt.patchInfo[i];
    if (!held.path[i].empty())
        return held.path[i];
    return UpdatePath(rec.file != nullptr ? rec.file : "");
}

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
    memset(gUpdt.afNewMd5, 0, sizeof gUpdt.afNewMd5);

    const int count = gUpdt.patchCount;
    for (int i = 0; i < count; ++i) {
        if (gUpdt.patchInfo[i].balance < 0) {
            syslog(LOG_ERR, "%s(%d): NEED RESIZE THE PARTITION", __func__, __LINE__);
            if (ErrUPDTAdjustPartitionSize(gUpdt.patchInfo, count) != 0) {
                BlameWrite("the flash partitions cannot be resized for the images");
                syslog(LOG_ERR, "%s(%d): fail to resize", __func__, __LINE__);
                return -1;
            }
            break;
        }
    }
    // A killed run had the same plan and may have changed any partition of it.
    if (gUpdt.fResumed) {
        for (int i = 0; i < count; ++i) {
            const UPDTPATCHINFO &rec = gUpdt.patchInfo[i];
            if (rec.fneedupdate == 1) {
                gUpdt.afTouched[i] = 1;
                gUpdt.aulErasedStart[i] = rec.start;
                gUpdt.aulErasedSize[i] = rec.size;
            }
        }
    }
    FlashDirectory dir;
    FlashDirectoryFrom(pFis, nEntries, &dir);
    HeldData held;
    // Without a baseline (a group update) the held data is the only copy of
    // a moved partition once its move or a neighbour's erase begins.
    const bool durable = gUpdt.fGroupUpdate && !gUpdt.fResumed && !updt_baseline::MarkFound();
    std::string plan = updt_baseline::kHeldPlanHead, others;
    bool holding = false;
    for (int i = 0; i < count; ++i) {
        const UPDTPATCHINFO &rec = gUpdt.patchInfo[i];
        if (rec.fneedupdate != 1)
            continue;
        const std::string place =
            std::to_string(rec.start) + " " + std::to_string(rec.size) + " " + std::to_string(rec.datalen) + " ";
        if (HasImage(rec) || rec.datalen == 0) {
            // Written from the update: its new place only.
            others += place + "- " + rec.part + "\n";
            continue;
        }
        const char *dev = SzUPDTGetDeviceByName(rec.part);
        errno = 0;
        const bool begun = !durable || holding || HoldBegin();
        holding = holding || (durable && begun);
        held.path[i] = dev == nullptr || !begun ? "" : HoldOldData(rec, dev, &held, durable);
        if (held.path[i].empty() || !DataMd5(held.path[i], rec.datalen, gUpdt.aNewMd5[i])) {
            BlameWrite(std::string("the data of partition ") + rec.part + " cannot be held for its move", errno);
            syslog(LOG_ERR, "%s(%d): fail to read the data of %s", __func__, __LINE__, rec.part);
            KLIB_ERR(ERR_READ_FAILED);
            return -1;
        }
        plan += place + Hex(gUpdt.aNewMd5[i]) + " " + rec.part + "\n";
    }
    if (holding && !HoldMark(plan + others)) {
        BlameWrite("the data of the partitions this group update moves cannot be held in " + updt_baseline::Dir(),
                   errno);
        syslog(LOG_ERR, "%s(%d): fail to hold the moved data in %s", __func__, __LINE__, updt_baseline::Dir().c_str());
        KLIB_ERR(ERR_WRITE_FAILED);
        return -1;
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
        const std::string source = SourceOf(i, held);
        const bool image = held.path[i].empty() && HasImage(rec);
        if (rec.datalen != 0 && !DataMd5(source, rec.datalen, gUpdt.aNewMd5[i])) {
            syslog(LOG_ERR, "%s(%d): fail to read the data of %s", __func__, __LINE__, rec.part);
            KLIB_ERR(ERR_READ_FAILED);
            return -1;
        }
        gUpdt.afNewMd5[i] = rec.datalen != 0;
        // Recorded before the first change: a kill from here on may leave
        // the partition in any state, and a later run must know it.
        if (!updt_baseline::Journal(std::string("begin write ") + rec.part)) {
            syslog(LOG_ERR, "%s(%d): fail to record the writing of [%s]", __func__, __LINE__, rec.part);
            KLIB_ERR(ERR_WRITE_FAILED);
            return -1;
        }
        gUpdt.afTouched[i] = 1;
        if (KESTMTDModifyPartitionSize(dev, rec.start, rec.size) != 0) {
            BlameWrite(std::string("partition ") + rec.part + " (" + dev + ") cannot be resized", errno);
            syslog(LOG_ERR, "%s: KESTMTDModifyPartitionSize() fail", __func__);
            KLIB_ERR(ERR_NO_DEVICE);
            return -1;
        }
        if (!WritePartition(&dir, i, dev, source, image)) {
            KLIB_ERR(ERR_WRITE_FAILED);
            return -1;
        }
        UPDTFISENTRY entry = {};
        memcpy(entry.name, rec.part, strnlen(rec.part, sizeof entry.name - 1));
        entry.flash_base = rec.start;
        entry.size = rec.size;
        entry.data_length = rec.datalen;
        if (!FlashDirectorySet(&dir, entry, __func__)) {
            BlameWrite(std::string("the FIS entry of partition ") + rec.part + " cannot be rewritten on " +
                      gUpdt.szDevMtdPartition,
                  errno);
            KLIB_ERR(ERR_NO_DEVICE);
            return -1;
        }
        syslog(LOG_ERR, "%s: Finish updating [%s]", __func__, rec.part);
        if (!updt_baseline::Journal(std::string("end write ") + rec.part)) {
            syslog(LOG_ERR, "%s(%d): fail to record the writing of [%s]", __func__, __LINE__, rec.part);
            KLIB_ERR(ERR_WRITE_FAILED);
            return -1;
        }
    }
    return 0;
}
