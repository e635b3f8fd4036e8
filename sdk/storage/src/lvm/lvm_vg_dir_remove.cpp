#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "lvm_internal.h"

namespace klvm {

bool VgDirRemove(const char *szPath)
{
    int fd = open(szPath, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return true;
        // A link or a file where the folder was: it goes, its target stays.
        if (errno == ELOOP || errno == ENOTDIR)
            return unlink(szPath) == 0 || errno == ENOENT;
        return false;
    }
    DIR *dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return false;
    }
    std::vector<std::string> names;
    while (const dirent *ent = readdir(dir)) {
        std::string name = ent->d_name;
        if (name != "." && name != "..")
            names.push_back(std::move(name));
    }
    bool ok = true;
    for (const std::string &name : names) {
        // Without AT_REMOVEDIR a folder is refused: nothing below is swept.
        if (unlinkat(dirfd(dir), name.c_str(), 0) != 0 && errno != ENOENT)
            ok = false;
    }
    closedir(dir);
    if (!ok)
        return false;
    return rmdir(szPath) == 0 || errno == ENOENT;
}

}  // namespace klvm
