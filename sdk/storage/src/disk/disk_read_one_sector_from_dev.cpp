/*
 * Reads one 512-byte sector of a block device into the caller's buffer, which must hold at least
 * 512 bytes. The name is turned into a /dev path, opened read-only, positioned at the sector and
 * read until the buffer is full. Once the open has succeeded, every way out closes the descriptor.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include "kest/disk.h"
#include "kest/err.h"
#include "kest/plat_blockdev.h"

int KESTReadOneSectorFromDev(const char *szDevice, uint64_t sector, uint8_t *pBuf)
{
    static const char kFunc[] = "KESTReadOneSectorFromDev";
    if (szDevice == nullptr || pBuf == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    char path[128];
    // "sda" and "/dev/sda" both become "/dev/sda".
    int n = strncmp(szDevice, "/dev/", 5) == 0 ? snprintf(path, sizeof path, "%s", szDevice)
                                               : snprintf(path, sizeof path, "/dev/%s", szDevice);
    // A cut path would read another device.
    if (n < 0 || size_t(n) >= sizeof path || sector > uint64_t(INT64_MAX) / 512) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    int fd = KPlatBlockDevOpen(path, O_RDONLY);
    if (fd < 0) {
        syslog(LOG_ERR, "%s(%d): failed to open device [%s] (errno = %d)", kFunc, __LINE__, path, errno);
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    // Sector 0 never seeks, so a pipe or FIFO can be read from its start.
    if (sector != 0 && lseek(fd, off_t(sector * 512), SEEK_SET) < 0) {
        syslog(LOG_ERR, "%s(%d): failed to seek device [%s] (errno = %d)", kFunc, __LINE__, path, errno);
        close(fd);
        return -1;
    }
    size_t got = 0;
    while (got < 512) {
        // One read may deliver less than asked: after 200 bytes the next one asks for 312 and
        // stores them at pBuf + 200.
        ssize_t r = read(fd, pBuf + got, 512 - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += size_t(r);
    }
    if (got < 512) {
        syslog(LOG_ERR, "%s(%d): failed to read device [%s] (errno = %d)", kFunc, __LINE__, path, errno);
        close(fd);
        KLIB_ERR(ERR_IO);
        return -1;
    }
    close(fd);
    return 0;
}
