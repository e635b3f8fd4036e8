/*
 * Works out the "@tmp" staging folder at the root of a path's volume, prepares it for shared use,
 * and moves entries to the first free name of a numbered series. The two folder steps report
 * failures through the library's error record, while the rename step leaves its reason in errno.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "kest/err.h"
#include "kest/volume.h"
#include "kestcore/move_aside.h"
#include "share_move_internal.h"

int kshmove::StagingDirOf(const char *szPath, std::string *pDir, int *pWritable)
{
    KESTVOLINFO info{};
    if (KESTMountVolInfoGet(szPath, &info) != 0) {
        KLIB_ERR(ERR_VOLUME_INFO);
        return -1;
    }
    // The staging folder must share the path's file system, or no rename
    // reaches it.
    const std::string mount(info.mountPath);
    // An empty mount path would turn the result into "/@tmp" on the root file system.
    if (mount.empty() || !PathInside(szPath, mount)) {
        KLIB_ERR(ERR_VOLUME_INFO);
        return -1;
    }
    *pDir = mount + "/@tmp";
    if (pWritable != nullptr) *pWritable = info.writable;
    return 0;
}

int kshmove::StagingDirMake(const std::string &dir)
{
    struct stat st;
    // lstat looks at a symbolic link itself, so a link to a folder fails the S_ISDIR test below.
    if (lstat(dir.c_str(), &st) == 0) {
        // Open to every user only with the sticky bit, so none of them can
        // take away or replace what a mover stages there; another user's
        // folder is not one.
        if (S_ISDIR(st.st_mode) && st.st_uid == geteuid()) {
            if ((st.st_mode & 07777) == 01777) return 0;
            // The mode is changed through a descriptor opened with O_NOFOLLOW, so a link put there
            // after the lstat is not followed.
            const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            const int rc = fd < 0 ? -1 : fchmod(fd, 01777);
            if (fd >= 0) close(fd);
            if (rc == 0) return 0;
        }
        syslog(LOG_ERR, "%s:%d %s is no staging folder", KLIB_SRC, __LINE__, dir.c_str());
        KLIB_ERR(ERR_MKDIR_FAILED);
        return -1;
    }
    if (mkdir(dir.c_str(), 0700) != 0) {
        const int err = errno;
        // Another mover made it meanwhile: a folder is as good.
        if (err == EEXIST && lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
        syslog(LOG_ERR, "%s:%d Failed to mkdir [%s], errno=%d/%s", KLIB_SRC, __LINE__, dir.c_str(), err,
               std::strerror(err));
        KLIB_ERR(err == ENOSPC ? ERR_NO_SPACE : err == EROFS ? ERR_READ_ONLY : ERR_MKDIR_FAILED);
        return -1;
    }
    // mkdir's mode is cut by the umask but fchmod's is not, so the folder starts private and is
    // opened up here.
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int rc = fd < 0 ? -1 : fchmod(fd, 01777);
    if (fd >= 0) close(fd);
    if (rc != 0) {
        syslog(LOG_ERR, "%s:%d Failed to chmod [%s], errno=%d/%m", KLIB_SRC, __LINE__, dir.c_str(), errno);
        rmdir(dir.c_str());
        KLIB_ERR(ERR_MKDIR_FAILED);
        return -1;
    }
    return 0;
}

int kshmove::RenameUnique(const std::string &from, const std::string &base, size_t cbLimit, std::string *pTaken)
{
    // For base "a" the tries are "a", "a-1" and so on up to "a-999", then EEXIST.
    for (int n = 0; n < 1000; ++n) {
        std::string name = n == 0 ? base : base + "-" + std::to_string(n);
        // The limit counts the terminating null: 8 allows names of 7 bytes.
        if (name.size() + 1 > cbLimit) {
            errno = ERANGE;
            return -1;
        }
        if (kfile::RenameNoReplaceAt(AT_FDCWD, from.c_str(), AT_FDCWD, name.c_str()) == 0) {
            *pTaken = name;
            return 0;
        }
        // Only a taken name leads to the next number.
        if (errno != EEXIST && errno != ENOTEMPTY) return -1;
    }
    errno = EEXIST;
    return -1;
}
