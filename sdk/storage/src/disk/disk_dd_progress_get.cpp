/*
 * Derives the progress file's name from the last component of the device path, reads it in one
 * call, lets DdLineParse split the text and returns whole MiB. A missing file gives 0 with the
 * outputs untouched, so a caller that must tell it from a real reading has to preset them.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kest/disk.h"
#include "kest/err.h"
#include "keststorage/storage_text.h"

int KESTDiskDDProgressGet(const char *szDevPath, uint64_t *pDoneMiB, uint64_t *pTotalMiB)
{
    if (szDevPath == nullptr || pDoneMiB == nullptr || pTotalMiB == nullptr)
        return -1;
    const char *slash = strrchr(szDevPath, '/');
    char path[64];
    int n = snprintf(path, sizeof path, "/tmp/kestdd.%s", slash != nullptr ? slash + 1 : szDevPath);
    if (n < 0 || size_t(n) >= sizeof path)
        return -1; // a cut name would read another disk's progress
    // /tmp is world-writable: never follow a link planted there.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT ? 0 : -1;
    struct stat st;
    char line[128];
    ssize_t got = -1;
    // O_NONBLOCK kept the open from waiting on a FIFO; this test then turns away anything but a
    // regular file, leaving got at -1.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        got = read(fd, line, sizeof line - 1);
    close(fd);
    if (got < 0)
        return -1;
    // Division by 1048576 rounds down: 1572864 gives 1.
    uint64_t done = 0, total = 0;
    if (!kstor::DdLineParse(std::string_view(line, size_t(got)), &done, &total))
        return -1;
    *pDoneMiB = done / 1048576;
    *pTotalMiB = total / 1048576;
    return 0;
}
