#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kest/err.h"
#include "kest/fs.h"

namespace {

// One folder on the way down, kept on the call stack (nothing to allocate).
struct FullDirId {
    dev_t dev;
    ino_t ino;
    const FullDirId *up;
};

// Adds the regular files below the open folder dirFd (taken over and closed).
// A link counts as itself, which is no regular file: what it points to lies
// off the measured folder (a system folder, or "/" with /proc/kcore). A
// folder already on the way down (a bind mount of an ancestor) is not
// entered again.
void FullDirSum(int dirFd, const FullDirId *way, uint64_t &sum)
{
    DIR *dir = fdopendir(dirFd);
    if (dir == nullptr) {
        close(dirFd);
        return;
    }
    while (const dirent *e = readdir(dir)) {
        if (e->d_name[0] == '.')
            continue; // dot entries, as the shell's "*" leaves them out
        struct stat st;
        if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISREG(st.st_mode)) {
            sum += uint64_t(st.st_size);
            continue;
        }
        if (!S_ISDIR(st.st_mode))
            continue;
        bool onTheWay = false;
        for (const FullDirId *id = way; id != nullptr && !onTheWay; id = id->up)
            onTheWay = id->dev == st.st_dev && id->ino == st.st_ino;
        if (onTheWay)
            continue;
        int sub = openat(dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0)
            continue;
        const FullDirId here = {st.st_dev, st.st_ino, way};
        FullDirSum(sub, &here, sum);
    }
    closedir(dir);
}

} // namespace

uint64_t KESTFSGetFullDirSize(const char *szDir)
{
    if (szDir == nullptr || *szDir == '\0') {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return 0;
    }
    // Walked through descriptors: the working directory is never changed.
    int fd = open(szDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        if (fd >= 0)
            close(fd);
        KLIB_ERR(ERR_VOLUME_NOT_EXIST);
        return 0;
    }
    uint64_t sum = 0;
    const FullDirId top = {st.st_dev, st.st_ino, nullptr};
    FullDirSum(fd, &top, sum);
    return sum;
}
