// Helpers shared by the flash sources of the installer.
#pragma once
#include <cstdint>
#include <string>
#include <unistd.h>

#include "kest/plat_mtd.h"
#include "kest/updt.h"
#include "kest/updt_flash.h"
#include "updt_saved_dir_internal.h"

// A descriptor from KPlatMtdOpen, closed on scope exit.
class MtdFd {
public:
    explicit MtdFd(int fd) : fd_(fd) {}
    ~MtdFd() { if (fd_ >= 0) KPlatMtdClose(fd_); }
    MtdFd(const MtdFd &) = delete;
    MtdFd &operator=(const MtdFd &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// A plain descriptor, closed on scope exit.
class PlainFd {
public:
    explicit PlainFd(int fd) : fd_(fd) {}
    ~PlainFd() { if (fd_ >= 0) close(fd_); }
    PlainFd(const PlainFd &) = delete;
    PlainFd &operator=(const PlainFd &) = delete;
    int get() const { return fd_; }
    int release() { int fd = fd_; fd_ = -1; return fd; }

private:
    int fd_;
};

inline const unsigned char *FisEntryAt(const void *pFis, int idx)
{
    return static_cast<const unsigned char *>(pFis) + size_t(idx) * UPDT_FIS_ENTRY_SIZE;
}

// "<update directory>/<name>", or the name alone when no directory is set.
inline std::string UpdatePath(const char *szName)
{
    if (gUpdt.szUpdateDir[0] == '\0')
        return szName;
    return std::string(gUpdt.szUpdateDir) + "/" + szName;
}

// The saved copy of a partition, in root's own folder outside the update
// folder (updt_baseline_internal.h).
inline std::string BackupPath(const char *szEntryName)
{
    return updt_saved::Dir() + "/" UPDT_BACKUP_DIR "/mtd_" + szEntryName;
}

// Writes the patch progress, 60 to 100 over the bytes to write and read back;
// an unchanged value is not written again unless forced.
inline void FlashProgressShow(bool fForce)
{
    int64_t total = gUpdt.llProgressTotal;
    int64_t done = gUpdt.llProgressDone < total ? gUpdt.llProgressDone : total;
    int value = total > 0 ? int(60 + done * 40 / total) : 60;
    if (fForce || value != gUpdt.lastProgress) {
        UPDTSetProgress('P', value);
        gUpdt.lastProgress = value;
    }
}

inline void FlashProgressAdd(int64_t cb)
{
    gUpdt.llProgressDone += cb;
    FlashProgressShow(false);
}

// Reads until cb bytes or the end; the count, or -1.
ssize_t ReadFull(int fd, void *pBuf, size_t cb, bool fMtd);

// The copy of UPDTCopyFile and the comparison of UPDTVerifyFile, with or
// without progress (a rollback reports none).
int FlashCopyToDevice(const char *szSrc, const char *szDev, int64_t llLen, int cbChunk, bool fProgress);
int FlashVerifyDevice(const char *szSrc, const char *szDev, int64_t llLen, int cbChunk, bool fProgress);

// One try at putting a partition back as its saved copy and its old FIS entry
// say: its range, then erased, written, read back, and the entry. true on success.
bool FlashRestorePartition(const char *szDev, const UPDTFISENTRY &old, const std::string &backup);

// No two entries of the FIS directory share flash (writing one would erase
// the other); the first pair that does is logged under szWho.
bool FlashEntriesApart(const void *pFis, int nEntries, const char *szWho);
