/*
 * Splits a device path into class, unit, disk index and partition. The port check decides the
 * class, KESTDiskPartitionNumGet supplies the partition, and the letters after "sd" give the
 * index. The result is built in a local and copied at the end, so a failure leaves *pInfo
 * untouched.
 */
#include <cstring>
#include <syslog.h>

#include "kest/disk.h"
#include "kest/err.h"

// A disk letter as a number ('a' = 1); 0 when there is none.
static int32_t DiskLetterNumber(char c)
{
    // 0x60 is the code just before 'a', so 'c' (0x63) gives 3.
    return c != '\0' ? int32_t(c) - 0x60 : 0;
}

int KESTDiskPathParse(const char *szPath, DISK_PATH_INFO *pInfo)
{
    if (szPath == nullptr || pInfo == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    DISK_PORT_TYPE type = KESTExternalDiskPortCheck(szPath);
    if (type == DISK_PORT_TYPE_INVALID) {
        syslog(LOG_ERR, "%s:%d bad paramters: unknown device, disk path: %s", KLIB_SRC, __LINE__, szPath);
        return -1;
    }
    const char *name = strncmp(szPath, "/dev/", 5) == 0 ? szPath + 5 : szPath;
    char prefix[32];
    // 0 is a valid answer meaning the whole disk: "sda" gives 0, "sda3" gives 3.
    int partition = KESTDiskPartitionNumGet(name, prefix, sizeof prefix);
    if (partition < 0) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    const char *letters = strncmp(name, "sd", 2) == 0 ? name + 2 : name;
    DISK_PATH_INFO info = {};
    info.partition = partition;
    info.index = DiskLetterNumber(letters[0]);
    switch (type) {
    case DISK_PORT_TYPE_INTERNAL:
        info.diskClass = DISK_CLASS_INTERNAL;
        break;
    case DISK_PORT_TYPE_ESATA:
        info.diskClass = DISK_CLASS_ESATA;
        break;
    case DISK_PORT_TYPE_USB:
        info.diskClass = DISK_CLASS_USB;
        break;
    case DISK_PORT_TYPE_CACHE:
        info.diskClass = DISK_CLASS_CACHE;
        break;
    case DISK_PORT_TYPE_EUNIT:
        // sdgb: unit g, disk b of that unit.
        info.diskClass = DISK_CLASS_EUNIT;
        info.unit = info.index;
        // "sdgb" gives unit 7 and index 2. With a single letter, as in "sdg1", the '1' is no
        // letter, so unit and index are both 7.
        if (letters[0] != '\0' && letters[1] >= 'a' && letters[1] <= 'z')
            info.index = DiskLetterNumber(letters[1]);
        break;
    default:
        // Any other port type is logged but still returns 0, classed as internal.
        syslog(LOG_ERR, "%s:%d Unknown diskType", KLIB_SRC, __LINE__);
        info.diskClass = DISK_CLASS_INTERNAL;
        break;
    }
    *pInfo = info;
    return 0;
}
