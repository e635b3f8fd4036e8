/*
 * Joins a disk name, with or without "/dev/", and a partition number: "/dev/sda" and 3 give
 * "sda3". Names beginning with "kestboot" are refused. When the result does not fit, the caller
 * gets an empty string and -1.
 */
#include <cstdio>
#include <cstring>
#include <syslog.h>

#include "kest/disk.h"
#include "kest/err.h"

int KESTDiskDevicePartitionNameGet(const char *szDisk, int n, char *szPartition, int cbPartition)
{
    if (szPartition == nullptr || cbPartition <= 0 || szDisk == nullptr || n <= 0) {
        syslog(LOG_ERR, "%s:%d out put szPartitionPath can not be NULL and path length can't be zero",
               KLIB_SRC, __LINE__);
        return -1;
    }
    const char *name = strncmp(szDisk, "/dev/", 5) == 0 ? szDisk + 5 : szDisk;
    char disk[32];
    snprintf(disk, sizeof disk, "%s", name);
    if (strncmp(disk, "kestboot", 8) == 0) {
        syslog(LOG_ERR, "%s:%d we don't generate kestboot partition name here", KLIB_SRC, __LINE__);
        return -1;
    }
    // A cut name would name another partition (sda1 for sda12).
    int len = snprintf(szPartition, size_t(cbPartition), "%s%d", disk, n);
    // snprintf returns the length it needed without the terminator, so a length equal to the size
    // is already cut: "sda12" needs 6 bytes.
    if (len < 0 || len >= cbPartition) {
        szPartition[0] = '\0';
        KLIB_ERR(ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    return 0;
}
