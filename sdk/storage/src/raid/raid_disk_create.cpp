/*
 * Builds one member record from its sysfs directory, whose name ends in "dev-" and the device
 * name. The device path comes from that name, the state from the "state" file and the slot from
 * the "slot" file. Any failure frees the half-built record and leaves the caller's pointer alone,
 * so a member is returned complete or not at all.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <syslog.h>

#include "kest/err.h"
#include "raid_internal.h"

// Reads the first line of a file. The newline stays in szBuf, and a line longer than cbBuf - 1
// characters is cut, so callers search it for words instead of comparing it whole.
int KESTRAIDDiskLineRead(const char *szFile, char *szBuf, int cbBuf)
{
    if (szFile == nullptr || szBuf == nullptr || cbBuf <= 0) {
        syslog(LOG_DEBUG, "%s:%d parameter error", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    FILE *fp = fopen(szFile, "re");
    if (fp == nullptr) {
        syslog(LOG_DEBUG, "%s:%d Failed to fopen %s, errno=%m", KLIB_SRC, __LINE__, szFile);
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    // An empty file also ends here: fgets then gives null and the call fails with ERR_READ_FAILED.
    bool ok = fgets(szBuf, cbBuf, fp) != nullptr;
    if (!ok) {
        syslog(LOG_DEBUG, "%s:%d Failed to fgets %s, errno=%m", KLIB_SRC, __LINE__, szFile);
        KLIB_ERR(ERR_READ_FAILED);
    }
    fclose(fp);
    return ok ? 0 : -1;
}

// The member state from its sysfs state line; the words are tested in the
// order faulty, error, in_sync, spare. -1 when the slot cannot be read.
static int MemberState(const char *szDir, const char *szLine, uint32_t *pState)
{
    if (strstr(szLine, "faulty") != nullptr) {
        *pState = RAID_DISK_FAULTY;
    } else if (strstr(szLine, "error") != nullptr) {
        *pState = RAID_DISK_ERROR;
    } else if (strstr(szLine, "in_sync") != nullptr) {
        *pState = RAID_DISK_IN_SYNC;
    } else if (strstr(szLine, "spare") != nullptr) {
        // "spare" alone is ambiguous, so the slot decides: "none" is an idle spare, while a number
        // such as 2 means the member already has a place in the array and is being rebuilt.
        char file[512], slot[32];
        snprintf(file, sizeof file, "%s/slot", szDir);
        if (KESTRAIDDiskLineRead(file, slot, sizeof slot) != 0)
            return -1;
        *pState = strstr(slot, "none") != nullptr ? RAID_DISK_SPARE : RAID_DISK_REBUILDING;
    } else {
        *pState = RAID_DISK_IN_SYNC;
    }
    return 0;
}

// The member's slot number, or -1 for "none". It logs but sets no library error; the caller does
// that.
static int MemberSlot(const char *szDir, int32_t *pSlot)
{
    char file[512];
    snprintf(file, sizeof file, "%s/slot", szDir);
    FILE *fp = fopen(file, "re");
    if (fp == nullptr) {
        syslog(LOG_ERR, "%s:%d failed to fopen %s, errno=%m", KLIB_SRC, __LINE__, file);
        return -1;
    }
    char line[64];
    bool ok = fgets(line, sizeof line, fp) != nullptr;
    fclose(fp);
    if (!ok) {
        syslog(LOG_ERR, "%s:%d Failed get disk slot, errno=%m", KLIB_SRC, __LINE__);
        return -1;
    }
    // sysfs ends the line with a newline, and "none\n" would not compare equal to "none".
    line[strcspn(line, "\n")] = '\0';
    *pSlot = strcmp(line, "none") == 0 ? -1 : int32_t(atoi(line));
    return 0;
}

int KESTRAIDDiskCreate(const char *szSysDir, RAID_DISK **ppDisk)
{
    if (szSysDir == nullptr || ppDisk == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // Zeroed, so next is null and the record can be pushed to a list or freed as a list of one.
    RAID_DISK *d = static_cast<RAID_DISK *>(calloc(1, sizeof(RAID_DISK)));
    if (d == nullptr) {
        syslog(LOG_DEBUG, "%s:%d Failed to calloc, errno=%m", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    const char *dev = strstr(szSysDir, "dev-");
    if (dev == nullptr) {
        syslog(LOG_DEBUG, "%s:%d Failed to strstr %s, errno=%m", KLIB_SRC, __LINE__, szSysDir);
        KLIB_ERR(ERR_BAD_PATH);
        syslog(LOG_DEBUG, "%s:%d Failed to get path from %s ,errno=0X%X", KLIB_SRC, __LINE__, szSysDir,
               KLIBCErrGet());
        free(d);
        return -1;
    }
    // Skips the four characters of "dev-": a directory ending in "dev-sda3" gives "/dev/sda3".
    snprintf(d->path, sizeof d->path, "/dev/%s", dev + 4);
    char file[512], line[32];
    snprintf(file, sizeof file, "%s/state", szSysDir);
    if (KESTRAIDDiskLineRead(file, line, sizeof line) != 0 || MemberState(szSysDir, line, &d->state) != 0) {
        syslog(LOG_DEBUG, "%s:%d Failed to get status from %s, errno=0X%X", KLIB_SRC, __LINE__, szSysDir,
               KLIBCErrGet());
        free(d);
        return -1;
    }
    if (MemberSlot(szSysDir, &d->slot) != 0) {
        // Set before the log line below, which prints the library error.
        KLIB_ERR(ERR_READ_FAILED);
        syslog(LOG_DEBUG, "%s:%d Failed to get slot of %s, errno=0X%X", KLIB_SRC, __LINE__, szSysDir,
               KLIBCErrGet());
        free(d);
        return -1;
    }
    *ppDisk = d;
    return 0;
}
