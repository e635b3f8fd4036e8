// The unfinished-run mark, shared by the flash and the disk-boot layouts.
//
// A run that changes the unit's images first saves them in a backup folder of
// the update directory (b@ckup, kestb@ckup). Once that backup is whole and on
// disk, and before the first change to the unit, the run marks itself
// unfinished: a file "<backup folder>.unfinished" beside the folder, written
// and synced. The mark goes only when the unit holds the new images (a good
// run) or the original ones again (a completed rollback); the mark goes first,
// the backup after it.
//
// A run that finds the mark is on a unit that a killed run may have left half
// written: its backup is the only copy of the original images. Such a run
// keeps that backup as its baseline: it plans from it rather than from what
// the unit holds now, never saves the unit over it, and restores from it.
#pragma once
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "updt_check_internal.h"

namespace updt_unfinished {

inline std::string MarkPath(const char *szBackupDir)
{
    return updt_check::InUpdateDir(szBackupDir) + ".unfinished";
}

// fsync of a folder, so that the entries made or removed in it last.
inline bool SyncDir(const std::string &dir)
{
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

// Marks the run unfinished; the backup folder is synced first, so a mark on
// disk always stands beside a backup on disk. false with errno.
inline bool Mark(const char *szBackupDir)
{
    if (!SyncDir(updt_check::InUpdateDir(szBackupDir)))
        return false;
    const std::string path = MarkPath(szBackupDir);
    // An old mark (or anything planted under its name) is replaced, not followed.
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
        return false;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    static const char kText[] = "unfinished\n";
    bool ok = write(fd, kText, sizeof kText - 1) == ssize_t(sizeof kText - 1) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    return ok && SyncDir(updt_check::UpdateDir());
}

// A mark of an earlier run: a regular file (a link or folder does not count).
inline bool Found(const char *szBackupDir)
{
    struct stat st;
    return lstat(MarkPath(szBackupDir).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Removes the mark; none is fine. false with errno.
inline bool Clear(const char *szBackupDir)
{
    if (unlink(MarkPath(szBackupDir).c_str()) != 0 && errno != ENOENT)
        return false;
    return SyncDir(updt_check::UpdateDir());
}

}  // namespace updt_unfinished
