#include "kestcore/move_aside.h"

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kfile {

bool RemoveOwnFolder(int dirFd, const char *szName)
{
    const int fd = openat(dirFd, szName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    // In a sticky folder nobody else can rename or replace an entry of ours,
    // and nobody else can put anything into a folder only we may write (root's
    // folder publish opens its folder to readers before it is put in place).
    struct stat st {};
    DIR *dir = fstat(fd, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 022) == 0 ? fdopendir(fd) : nullptr;
    if (dir == nullptr) {
        close(fd);
        return false;
    }
    while (const struct dirent *e = readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            unlinkat(fd, e->d_name, 0);
    closedir(dir);
    return unlinkat(dirFd, szName, AT_REMOVEDIR) == 0;
}

} // namespace kfile
