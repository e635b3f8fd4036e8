// Helpers shared by the flash sources of the installer.
#pragma once
#include <cstdint>
#include <string>
#include <unistd.h>
#include <vector>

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

// The FIS directory as this run last read or wrote it.
struct FlashDirectory {
    std::vector<UPDTFISENTRY> entries;
};

// One try at putting a partition back as its saved copy and its old FIS entry
// say: its range, then erased, written, read back, and the entry. true on success.
bool FlashRestorePartition(FlashDirectory *pDir, const char *szDev, const UPDTFISENTRY &old,
                           const std::string &backup);

// The directory of a buffer, or of the device of gUpdt.szDevMtdPartition.
// false when it cannot be read or is empty.
void FlashDirectoryFrom(const void *pFis, int nEntries, FlashDirectory *pDir);
bool FlashDirectoryRead(FlashDirectory *pDir);

// Before the flash range [lo, hi) is erased for the partition szName: its
// entry and every entry whose range meets the range get a data length past
// their size, which the layout check calls inconsistent. So a flash left
// mid-write is refused by a later run even when no journal tells it, and
// after a reboot too (the kernel lays the devices out from the directory).
// The entry gets its real values once the partition's data reads back.
bool FlashDirectoryMark(FlashDirectory *pDir, const char *szName, uint64_t lo, uint64_t hi, const char *szWho);

// Sets a partition's entry and reads the directory back. true when the entry
// holds the values.
bool FlashDirectorySet(FlashDirectory *pDir, const UPDTFISENTRY &entry, const char *szWho);

// One try at giving a partition the place of `entry` and its data: its range,
// then unlocked, the entries it erases marked, erased, the first cbData bytes
// of the source written and read back, and the entry set and read back. szWho
// names the caller in the log. true on success.
bool FlashPutPartition(FlashDirectory *pDir, const char *szDev, const UPDTFISENTRY &entry, const std::string &source,
                       uint32_t cbData, const char *szWho);

// The FIS directory of a device, raw. false when it cannot be read or is empty.
bool FlashReadDirectory(const char *szDev, std::vector<unsigned char> *pFis, int *pCount);

// Where a run holds the old data of a partition it moves (a private folder of /tmp).
#define UPDT_HELD_PREFIX "/tmp/kest-moved"

// The data length of an entry that a run is rewriting.
constexpr uint32_t kFlashEntryMarked = 0xFFFFFFFFu;

// No two entries of the FIS directory share flash (writing one would erase
// the other); the first pair that does is logged under szWho.
bool FlashEntriesApart(const void *pFis, int nEntries, const char *szWho);
