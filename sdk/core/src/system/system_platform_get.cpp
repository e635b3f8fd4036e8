/*
 * Extracts the platform part of the "unique" value in a key-value file: the text between its first
 * and second underscore.
 */
#include "kest/system.h"

#include <cstdio>
#include <cstring>
#include <syslog.h>

#include "kest/err.h"
#include "kest/file.h"

int KESTSystemPlatformGet(const char *szFile, char *szPlatform, int cbPlatform)
{
    if (szFile == nullptr || szPlatform == nullptr || cbPlatform <= 0) {
        return -1;
    }
    char value[64] = {};
    if (KLIBCFileGetKeyValue(szFile, "unique", value, sizeof value, 0) <= 0) {
        const char *where = KLIBCErrGetFile();
        syslog(LOG_ERR, "%s:%d failed to get unique from %s errno=[0x%04X %s:%d]", KLIB_SRC,
               __LINE__, szFile, KLIBCErrGet(), where != nullptr ? where : "", KLIBCErrGetLine());
        return -1;
    }
    // maker_platform_model
    char *first = strchr(value, '_');
    // Both underscores are required: abc_x64_box1 gives x64, while abc_x64 is refused.
    char *second = first != nullptr ? strchr(first + 1, '_') : nullptr;
    if (second == nullptr) {
        syslog(LOG_ERR, "%s:%d failed to parse platform from unique: [%s]", KLIB_SRC, __LINE__, value);
        return -1;
    }
    *second = '\0';
    // A platform longer than cbPlatform - 1 characters is cut, still with its NUL.
    snprintf(szPlatform, size_t(cbPlatform), "%s", first + 1);
    return 0;
}
