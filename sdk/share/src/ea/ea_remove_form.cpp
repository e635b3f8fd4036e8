/*
 * Removes one form of an entry's working files: the folder named after the entry inside @eaDir, or
 * the stream and resource files beside it. RemoveForm opens the parent and then @eaDir, and the
 * helpers work relative to those descriptors, so the path is not walked again for each removal.
 * What is already missing counts as removed. After a successful removal @eaDir itself is dropped
 * if it is empty.
 */
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "ea_at.h"
#include "kest/ea.h"
#include "kest/err.h"

namespace {

// @eaDir goes when nothing is left in it.
void RemoveEmptyEaDir(int parentFd)
{
    // The kernel refuses to remove a directory that still has entries, so no check is needed first
    // and a failure is simply ignored.
    unlinkat(parentFd, KESTEA_DIR_NAME, AT_REMOVEDIR);
}

int RemoveFolderForm(int parentFd, int eaDirFd, const char *szPath, const std::string &name)
{
    int fd = eaat::OpenDirAt(eaDirFd, name.c_str());
    if (fd < 0) {
        struct stat st;
        // Opening can fail for several reasons; only when no entry can be found under the name is
        // there nothing to do.
        if (fstatat(eaDirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            RemoveEmptyEaDir(parentFd);
            return 0;
        }
        // A link (or a file) where the entry's folder should be: left alone.
        syslog(LOG_ERR, "%s:%d %s/@eaDir/%s is not a working folder, left alone.", KLIB_SRC, __LINE__, szPath,
               name.c_str());
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    DIR *dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        KLIB_ERR(ERR_OPEN_FAILED);
        return 0;
    }
    int rc = 0;
    while (const char *entry = eaNextDirEntry(dir)) {
        // One failure does not stop the loop: as much as possible is removed, but the folder then
        // stays and the call returns -1.
        if (eaat::RemoveTreeAt(dirfd(dir), entry) != 0) {
            syslog(LOG_ERR, "%s:%d Fail to remove %s. %s", KLIB_SRC, __LINE__, entry, strerror(errno));
            rc = -1;
        }
    }
    closedir(dir);
    if (rc != 0) return -1;
    if (unlinkat(eaDirFd, name.c_str(), AT_REMOVEDIR) != 0) {
        KLIB_ERR(ERR_REMOVE_FAILED);
        return -1;
    }
    RemoveEmptyEaDir(parentFd);
    return 0;
}

int RemoveFileForm(int parentFd, int eaDirFd, const char *szPath, bool keepResource)
{
    char built[4096];
    bool allGone = true;
    for (const char *suffix : {KESTEA_SUFFIX_STREAM, KESTEA_SUFFIX_RESOURCE}) {
        if (keepResource && std::strcmp(suffix, KESTEA_SUFFIX_RESOURCE) == 0) continue;
        // The name has to come from KESTEAPath, which shortens long ones. Only its last component
        // is used, relative to the open @eaDir.
        if (KESTEAPath(1, szPath, suffix, built, sizeof built) != 0) return -1;
        if (unlinkat(eaDirFd, eaat::BaseName(built), 0) != 0 && errno != ENOENT) allGone = false;
    }
    if (!allGone) {
        KLIB_ERR(ERR_REMOVE_FAILED);
        return -1;
    }
    // With the resource file kept and present, @eaDir is not empty and survives this.
    RemoveEmptyEaDir(parentFd);
    return 0;
}

} // namespace

int eaat::RemoveForm(int fileForm, const char *szPath, bool keepResource)
{
    eaat::Fd parent, eaDir;
    std::string name;
    if (!eaat::OpenParent(szPath, &parent, &name)) return 0; // nothing of it is left
    eaDir.Reset(eaat::OpenDirAt(parent.get(), KESTEA_DIR_NAME));
    if (eaDir.get() < 0) {
        struct stat st;
        // Without an @eaDir there are no working files, which is success; something else under
        // that name is an error.
        if (fstatat(parent.get(), KESTEA_DIR_NAME, &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
        syslog(LOG_ERR, "%s:%d %s: @eaDir is no working folder, left alone.", KLIB_SRC, __LINE__, szPath);
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    return fileForm ? RemoveFileForm(parent.get(), eaDir.get(), szPath, keepResource)
                    : RemoveFolderForm(parent.get(), eaDir.get(), szPath, name);
}

int eaRemoveForm(int fileForm, const char *szPath)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szPath)) {
        return -1;
    }
    return eaat::RemoveForm(fileForm, szPath, false);
}
