/*
 * Builds the paths of progress files and opens them for reading. The file type is checked on the
 * open descriptor, so the file checked is the one later read.
 */
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "fs_internal.h"
#include "kest/fs.h"

namespace kfs {

int ProgressFileOpen(const char *szPath)
{
    int fd = open(szPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        // Set after close, which could change errno itself.
        errno = EINVAL;
        return -1;
    }
    return fd;
}

bool ProgressPath(const char *szTool, const char *szDevice, char (&path)[256])
{
    char name[128];
    if (FSDevProgressName(szDevice, name, sizeof name) != 0)
        return false;
    snprintf(path, sizeof path, "/tmp/%s.progress.%s", szTool, name);
    return true;
}

}  // namespace kfs
