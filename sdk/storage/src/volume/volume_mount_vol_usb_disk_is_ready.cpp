// One of the enumeration's helpers: reports under its source's name.
#undef KLIB_SRC
#define KLIB_SRC "volume_mount_vol_all_enum"
#include <cstring>
#include <sys/stat.h>
#include <syslog.h>

#include "kest/err.h"
#include "kest/file.h"
#include "kest/volume.h"

namespace {

constexpr char kApplying[] = "/tmp/usbdiskapplying";

} // namespace

int MountVolUSBDiskIsReady(const char *szDevName)
{
    if (szDevName == nullptr) return 0;
    char state[32];
    int ret = KLIBCFileGetKeyValue(kApplying, szDevName, state, sizeof state, 0);
    if (ret < 0) {
        // No file: no disk operation was ever started.
        struct stat st{};
        if (KLIBCErrGet() == ERR_OPEN_FAILED && lstat(kApplying, &st) != 0) return 1;
        syslog(LOG_ERR, "%s (%d) Failed to get usb disk [%s] status", KLIB_SRC, __LINE__, szDevName);
        return 0;
    }
    if (ret == 0) return 1;
    for (const char *busy : {"fail", "fsck", "formatting", "init"})
        if (std::strcmp(state, busy) == 0) return 0;
    return 1;
}
