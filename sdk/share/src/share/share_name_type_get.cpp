/*
 * Sorts a share name into type flags by fixed names, prefixes, the disk count and supported
 * services. The first matching rule decides, comparisons are case-sensitive, and 0 means an
 * ordinary name.
 */
#include <cstring>
#include <string_view>

#include "kest/conf.h"
#include "kest/err.h"
#include "kest/share.h"

int ShareNameTypeGet(const char *szName)
{
    if (szName == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    std::string_view name(szName);
    if (name.starts_with("satashare") || name == "satabackup") return KEST_SHARE_NAME_ESATA | KEST_SHARE_NAME_RESERVED;
    if (name.starts_with("usbshare") || name == "usbbackup") return KEST_SHARE_NAME_EXTERNAL | KEST_SHARE_NAME_RESERVED;
    // The reserved names come before the diskless rule: a share named "global"
    // would be read back as the [global] section.
    if (name == "home" || name == "homes" || name == "printers" || name == "global") return KEST_SHARE_NAME_RESERVED;
    if (name.find('@') != std::string_view::npos && !ShareNameIsEncryptDir(szName)) return KEST_SHARE_NAME_RESERVED;
    if (name == "lost+found" || name == "." || name == "..") return KEST_SHARE_NAME_RESERVED;
    // Without disks, names that passed the rules above are external, the service names below
    // included.
    if (KLIBCConfMaxDisksGet() == 0) return KEST_SHARE_NAME_EXTERNAL;
    static const struct {
        const char *szName;
        int selectors;
    } kServices[] = {{"web", 1}, {"music", 4 | 32}, {"video", 4}, {"photo", 2}, {"NetBackup", 8}, {"surveillance", 16}};
    for (const auto &s : kServices) {
        if (name != s.szName) continue;
        // One supported service is enough: "music" has selectors 4 and 32, and 32 is asked only if
        // 4 is not supported.
        for (int sel = 1; sel <= 32; sel <<= 1)
            if ((s.selectors & sel) && ShareServiceSupportGet(sel) == 1) return KEST_SHARE_NAME_SERVICE;
        return 0;
    }
    return 0;
}
