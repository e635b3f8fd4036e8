/*
 * Returns 1 when "$1$", the MD5-crypt marker, stands anywhere in the text with at least ten
 * characters after it.
 */
#include <cstring>

#include "kest/err.h"
#include "kest/user.h"

int KESTUserIsPasswdMD5Encrypt(const char *szText)
{
    if (szText == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return 0;
    }
    const char *p = std::strstr(szText, "$1$");
    return p != nullptr && std::strlen(p) > 12 ? 1 : 0;
}
