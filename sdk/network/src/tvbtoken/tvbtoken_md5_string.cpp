/*
 * Writes the MD5 digest of a string as lower-case hex; the full text needs a cbOut of 33, and a
 * smaller one gets it cut but terminated.
 */
#include <cstdio>
#include <cstring>
#include <openssl/evp.h>
#include <syslog.h>

#include "kest/err.h"
#include "kest/tvbtoken.h"

int GetMd5String(const char *szText, char *szOut, int cbOut)
{
    if (szText == nullptr || szOut == nullptr || cbOut <= 0) {
        syslog(LOG_ERR, "%s (%d) Invalid input.", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int cb = 0;
    if (EVP_Digest(szText, std::strlen(szText), md, &cb, EVP_md5(), nullptr) != 1 || cb != 16) {
        syslog(LOG_ERR, "GetMd5String Failed.");
        KLIB_ERR(ERR_SYSTEM);
        return -1;
    }
    char hex[33];
    // Each pass overwrites the terminator of the one before; the last, i = 15, fills hex[30] to
    // hex[32].
    for (unsigned i = 0; i < cb; ++i) std::snprintf(hex + 2 * i, 3, "%02x", md[i]);
    std::snprintf(szOut, size_t(cbOut), "%s", hex);
    return 0;
}
