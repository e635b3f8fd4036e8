/*
 * Reports how far a mkfs run has come, from the first line of its progress file in /tmp. The path
 * comes from ProgressPath, the checked descriptor from ProgressFileOpen and the two numbers from
 * DdLineParse.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <syslog.h>
#include <unistd.h>

#include "fs_internal.h"
#include "kest/err.h"
#include "kest/fs.h"
#include "keststorage/storage_text.h"

int KESTFSMkfsStatusGet(const char *szDevice, uint64_t *pDone, uint64_t *pTotal)
{
    if (szDevice == nullptr || pDone == nullptr || pTotal == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    char path[256];
    if (!kfs::ProgressPath("mkfs", szDevice, path))
        return -1;
    int fd = kfs::ProgressFileOpen(path);
    if (fd < 0) {
        // ENOENT gets its own code, so a caller can tell a missing progress file from one that
        // cannot be opened.
        KLIB_ERR(errno == ENOENT ? ERR_NOT_EXIST : ERR_OPEN_FAILED);
        syslog(LOG_DEBUG, "%s:%d Failed to open file: %s , errno : %m", KLIB_SRC, __LINE__, path);
        return -1;
    }
    char line[64] = {};
    ssize_t n = read(fd, line, sizeof line - 1);
    close(fd);
    // A failed read is handled as an empty line and left to the parser; it also keeps the index
    // below from being negative.
    if (n < 0)
        n = 0;
    line[n] = '\0';
    line[strcspn(line, "\n")] = '\0';
    if (!kstor::DdLineParse(line, pDone, pTotal)) {
        KLIB_ERR(ERR_SYSTEM);
        syslog(LOG_ERR, "%s:%d Failed to sscanf '%s' from file: %s , errno : %m", KLIB_SRC, __LINE__, line, path);
        return -1;
    }
    return 0;
}
