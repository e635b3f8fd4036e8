#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kest/plat_time.h"
#include "kest/updt.h"
#include "kestupdt/progress_internal.h"

// The files live in /tmp, which anyone can write: never follow a link, and
// only ever write into a regular file of our own with no other name (not a
// hard link to someone's file, not a file another user made first).
static int OpenRegular(const char *szPath)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = open(szPath, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT)
            fd = open(szPath, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;  // created by someone else meanwhile: open that one
            return -1;
        }
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != geteuid()) {
            close(fd);
            return -1;
        }
        return fd;
    }
    return -1;
}

int UPDTWriteFileLockedEx(const char *szPath, const char *szText, int blWait, bool blTruncate)
{
    if (szPath == nullptr || szText == nullptr)
        return -1;
    int fd = OpenRegular(szPath);
    if (fd < 0)
        return -1;

    int locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
    for (int i = 0; !locked && blWait && i < 20; ++i) {
        KPlatUSleep(337);
        locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
    }
    int ret = 0;
    if (!locked) {
        ret = -2;
    } else {
        size_t len = strlen(szText);
        if (pwrite(fd, szText, len, 0) != ssize_t(len))
            ret = -3;
        else if (blTruncate && ftruncate(fd, off_t(len)) != 0)
            ret = -3;
        fdatasync(fd);
        flock(fd, LOCK_UN);
    }
    close(fd);
    return ret;
}

int UPDTWriteFileLocked(const char *szPath, const char *szText, int blWait)
{
    return UPDTWriteFileLockedEx(szPath, szText, blWait, false);
}
