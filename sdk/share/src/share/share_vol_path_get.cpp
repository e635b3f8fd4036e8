/*
 * Cuts a share path down to its volume part, so /volume1/photo gives /volume1, and copies that
 * into the caller's buffer.
 */
#include <cstring>
#include <syslog.h>

#include "kest/err.h"
#include "kest/share.h"

int KESTShareVolPathGet(const char *szSharePath, char *szVolPath, int cbVolPath)
{
    const char *szFailed = szSharePath == nullptr ? "((void *)0) != szSharePath"
                           : szVolPath == nullptr ? "((void *)0) != szVolPath"
                           : cbVolPath <= 0       ? "0 < sizeVolPath"
                                                  : nullptr;
    if (szFailed != nullptr) {
        syslog(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", KLIB_SRC, __LINE__, szFailed, 0);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // Only these seven characters are compared; whether such a volume exists is not looked up.
    if (std::strncmp(szSharePath, "/volume", 7) != 0) {
        KLIB_ERR(ERR_VOLUME_NOT_EXIST);
        return -1;
    }
    // The prefix up to the second '/', whole or not at all: a cut copy of
    // /volume12/x would name /volume1.
    const char *pEnd = std::strchr(szSharePath + 1, '/');
    // The search starts at index 1 to pass the leading slash. Without a second slash the whole
    // string is the volume part.
    size_t cch = pEnd != nullptr ? size_t(pEnd - szSharePath) : std::strlen(szSharePath);
    // cch leaves out the NUL, so an equal size is already too small: /volume1 has 8 characters and
    // needs 9 bytes.
    if (cch >= size_t(cbVolPath)) {
        KLIB_ERR(ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    std::memcpy(szVolPath, szSharePath, cch);
    szVolPath[cch] = '\0';
    return 0;
}
