#include <charconv>
#include <cstring>
#include <syslog.h>

#include "kest/err.h"
#include "kest/volume.h"

int KESTVolumePathParse(const char *szPath, KESTVOLPATH *pVolPath)
{
    if (szPath == nullptr || pVolPath == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // Longest prefixes first: "/volumeUSB1" also begins with "/volume".
    static const struct {
        const char *prefix;
        int32_t volClass;
    } kPrefixes[] = {
        {"/volumeUSB", KEST_VOLUME_CLASS_USB},
        {"/volumeSATA", KEST_VOLUME_CLASS_ESATA},
        {"/volumeX", KEST_VOLUME_CLASS_INTERNAL_X},
        {"/volume", KEST_VOLUME_CLASS_INTERNAL},
    };
    for (const auto &p : kPrefixes) {
        size_t len = strlen(p.prefix);
        if (strncmp(szPath, p.prefix, len) != 0)
            continue;
        const char *digits = szPath + len;
        const char *end = digits + strspn(digits, "0123456789");
        // The digits end the path or its first component ("/volumeUSBfoo" is none).
        if (*end != '\0' && *end != '/')
            break;
        int32_t number = 0;
        if (end != digits && std::from_chars(digits, end, number).ec != std::errc())
            break; // too large for a volume number
        pVolPath->number = number;
        pVolPath->volClass = p.volClass;
        return 1;
    }
    syslog(LOG_DEBUG, "%s:%d NOT supported volume path: %s", KLIB_SRC, __LINE__, szPath);
    return 0;
}
