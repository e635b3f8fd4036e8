/*
 * Reads a whole file into a malloc'd buffer, which the caller frees, and returns its size. A
 * missing or empty file gives 0 and a null buffer, an error -1. The data is copied out of the
 * mapping, so both the mapping and the shared lock are gone by the time the caller uses it.
 */
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kest/err.h"
#include "kest/updt_security.h"
#include "step/step_log.h"

int UPDTMapFile(const char *szPath, char **ppData)
{
    *ppData = nullptr;
    struct stat st;
    // Tells a missing file from a failure. A dangling link counts as present here, and the open
    // below then refuses it.
    if (lstat(szPath, &st) != 0) {
        if (errno == ENOENT) {
            UPDT_STEP_ERR("file does not exists [%s], errno=[%d/%m]", szPath, errno);
            return 0;
        }
        UPDT_STEP_ERR("Can't not stat file [%s], errno=[%d/%m]", szPath, errno);
        KLIB_ERR(ERR_STAT_FAILED);
        return -1;
    }
    // Never through a link, and only a file of ours: in /tmp anybody could
    // have put one there that we would copy into a readable file.
    int fd = open(szPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // The second stat fills st from the opened file, so owner, type and the size used below belong
    // to what is read, even if the path was replaced since the lstat. O_NONBLOCK keeps the open
    // from hanging on a FIFO, which is rejected here.
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())) {
        close(fd);
        fd = -1;
        // Set after close, which could change errno, as the message below prints it.
        errno = EPERM;
    }
    // Does not wait: a file someone holds under an exclusive lock is reported as an open failure.
    if (fd < 0 || flock(fd, LOCK_SH | LOCK_NB) != 0) {
        UPDT_STEP_ERR("Fail to open [%s], errno=[%d/%m]", szPath, errno);
        KLIB_ERR(ERR_OPEN_FAILED);
        if (fd >= 0)
            close(fd);
        return -1;
    }
    int ret = 0;
    // The size is returned as an int, so a larger file could not be reported.
    if (st.st_size > INT_MAX) {
        errno = EFBIG;
        UPDT_STEP_ERR("mmap() failed!! errno=[%d/%m]", errno);
        KLIB_ERR(ERR_MMAP_FAILED);
        ret = -1;
    } else if (st.st_size > 0) {
        // An empty file skips this branch, since mmap refuses a length of zero.
        size_t size = size_t(st.st_size);
        void *map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
        if (map == MAP_FAILED) {
            UPDT_STEP_ERR("mmap() failed!! errno=[%d/%m]", errno);
            KLIB_ERR(ERR_MMAP_FAILED);
            ret = -1;
        } else {
            *ppData = static_cast<char *>(std::malloc(size));
            if (*ppData == nullptr) {
                KLIB_ERR(ERR_OUT_OF_MEMORY);
                ret = -1;
            } else {
                std::memcpy(*ppData, map, size);
                ret = int(size);
            }
            munmap(map, size);
        }
    }
    flock(fd, LOCK_UN);
    close(fd);
    return ret;
}
