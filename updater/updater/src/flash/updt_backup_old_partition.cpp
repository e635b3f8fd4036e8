#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <vector>

#include "kest/err.h"
#include "updt_flash_internal.h"
#include "updt_baseline_internal.h"
#include "updt_check_internal.h"

using updt_check::SetFault;
using updt_check::WithErrno;

// The whole partition into a new file, synced before the flash is touched.
static bool SavePartition(const char *szDev, const std::string &target)
{
    MtdFd dev(KPlatMtdOpen(szDev, O_RDONLY));
    if (dev.get() < 0)
        return false;
    PlainFd out(open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0)
        return false;
    std::vector<char> buf(UPDT_WRITE_CHUNK);
    for (;;) {
        ssize_t n = ReadFull(dev.get(), buf.data(), buf.size(), true);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        if (write(out.get(), buf.data(), size_t(n)) != n)
            return false;
    }
    return fsync(out.get()) == 0 && close(out.release()) == 0;
}

// The first cb bytes of a file into a new file of the backup, synced; *pMd5
// gets their MD5.
static bool SaveData(const std::string &source, uint32_t cb, const std::string &target, std::string *pMd5)
{
    std::vector<char> data(cb);
    PlainFd in(UPDTOpenRegular(source.c_str()));
    if (in.get() < 0 || ReadFull(in.get(), data.data(), data.size(), false) != ssize_t(data.size()))
        return false;
    *pMd5 = updt_baseline::Md5Hex(data.data(), data.size());
    PlainFd out(open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    return !pMd5->empty() && out.get() >= 0 && write(out.get(), data.data(), data.size()) == ssize_t(data.size()) &&
           fsync(out.get()) == 0 && close(out.release()) == 0;
}

// The plan as the writing will carry it out (the resizing included): after
// the line "plan 2", each partition to be written with its new place and data
// length, the MD5 of its saved old content and of its new data, and the data
// itself (its image, or the old data of a partition moved without one), so
// that a later run can tell what this run left on the flash.
static bool SavePlan()
{
    UPDTPATCHINFO plan[UPDT_PATCH_MAX];
    const int count = gUpdt.patchCount;
    memcpy(plan, gUpdt.patchInfo, sizeof plan);
    for (int i = 0; i < count; ++i) {
        if (plan[i].balance < 0) {
            // A plan that cannot be resized fails before the flash is touched.
            if (ErrUPDTAdjustPartitionSize(plan, count) != 0)
                return true;
            break;
        }
    }
    std::string text = "plan 2\n";
    for (int i = 0; i < count; ++i) {
        const UPDTPATCHINFO &rec = plan[i];
        if (rec.fneedupdate != 1)
            continue;
        struct stat st;
        const bool image = rec.file != nullptr && lstat(UpdatePath(rec.file).c_str(), &st) == 0;
        const std::string source = image ? UpdatePath(rec.file) : BackupPath(rec.part);
        std::string oldData, newMd5;
        if (!SaveData(source, rec.datalen, updt_baseline::NewDataPath(rec.part), &newMd5) ||
            !updt_baseline::ReadSaved(std::string("mtd_") + rec.part, &oldData))
            return false;
        char line[128];
        snprintf(line, sizeof line, "%u %u %u %s %s ", rec.start, rec.size, rec.datalen,
                 updt_baseline::Md5Hex(oldData.data(), oldData.size()).c_str(), newMd5.c_str());
        text += line + std::string(rec.part) + "\n";
    }
    PlainFd out(open(updt_baseline::PlanPath().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    return out.get() >= 0 && write(out.get(), text.data(), text.size()) == ssize_t(text.size()) &&
           fsync(out.get()) == 0 && close(out.release()) == 0;
}

int UPDTBackupOldPartition(const void *pFis, int nEntries)
{
    if (pFis == nullptr || nEntries < 1) {
        syslog(LOG_ERR, "%s(%d): parameter error ", __func__, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // An unfinished run's backup holds the only copy of the original
    // partitions: the flash may hold that run's half-written ones.
    const std::string dir = updt_baseline::Dir();
    if (updt_baseline::MarkFound()) {
        SetFault(UPDT_ERR_BACKUP, "the saved partitions in " + dir + " belong to an unfinished run and are kept");
        syslog(LOG_ERR, "%s(%d): %s belongs to an unfinished run, it is kept", __func__, __LINE__, dir.c_str());
        KLIB_ERR(ERR_EXISTS);
        return -1;
    }
    if (!updt_baseline::Prepare()) {
        SetFault(UPDT_ERR_BACKUP, WithErrno("the folder " + updt_baseline::SavedDir() + " cannot be prepared", errno));
        syslog(LOG_ERR, "%s(%d): fail to prepare %s, errno = %d", __func__, __LINE__,
               updt_baseline::SavedDir().c_str(), errno);
        KLIB_ERR(ERR_MKDIR_FAILED);
        return -1;
    }
    // The analysis counted the room of a copy set aside as this baseline's.
    if (!updt_baseline::RemoveAside() || !updt_baseline::RemoveAny(dir)) {
        // No errno: the removal is a child's.
        SetFault(UPDT_ERR_BACKUP, "the old saved partitions in " + dir + " cannot be removed");
        syslog(LOG_ERR, "%s(%d): fail to remove %s, errno = %d", __func__, __LINE__, dir.c_str(), errno);
        KLIB_ERR(ERR_REMOVE_FAILED);
        return -1;
    }
    if (mkdir(dir.c_str(), 0700) != 0) {
        SetFault(UPDT_ERR_BACKUP, WithErrno("the folder " + dir + " cannot be made", errno));
        syslog(LOG_ERR, "%s(%d): fail to create %s, errno = %d", __func__, __LINE__, dir.c_str(), errno);
        KLIB_ERR(ERR_MKDIR_FAILED);
        return -1;
    }
    for (int i = 0; i < nEntries; ++i) {
        UPDTFISENTRY entry;
        UPDTFisDecode(FisEntryAt(pFis, i), &entry);
        // Only names of the device map get this far, so none holds a '/'.
        const char *dev = SzUPDTGetDeviceByName(entry.name);
        if (dev == nullptr) {
            syslog(LOG_ERR, "%s(%d): fail to get device path", __func__, __LINE__);
            return -1;
        }
        std::string target = BackupPath(entry.name);
        if (!SavePartition(dev, target)) {
            SetFault(UPDT_ERR_BACKUP, WithErrno(std::string("partition ") + entry.name + " (" + dev +
                                                    ") cannot be saved to " + target, errno));
            syslog(LOG_ERR, "%s(%d): fail to back up %s to %s, errno = %d", __func__, __LINE__, dev, target.c_str(),
                   errno);
            KLIB_ERR(ERR_COPY_FAILED);
            return -1;
        }
        // Capped below the writing's first value, so the progress never goes back.
        UPDTSetProgress('P', 30 + 5 * i < 55 ? 30 + 5 * i : 55);
    }
    if (!SavePlan()) {
        SetFault(UPDT_ERR_BACKUP, WithErrno("the plan of the writing cannot be saved in " + dir, errno));
        syslog(LOG_ERR, "%s(%d): fail to save the plan in %s, errno = %d", __func__, __LINE__, dir.c_str(), errno);
        KLIB_ERR(ERR_COPY_FAILED);
        return -1;
    }
    return 0;
}
