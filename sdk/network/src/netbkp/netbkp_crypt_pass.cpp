#include <crypt.h>
#include <string.h>
#include <syslog.h>

#include "kest/err.h"
#include "kest/netbkp.h"

int KESTNetBkpCryptPass(const char *szPass, char *szOut, int cbOut)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szPass && KLIB_NULL != szOut && cbOut >= 0)) return -1;
    memset(szOut, 0, size_t(cbOut));
    // The peers' format: traditional DES with this salt.
    struct crypt_data data;
    memset(&data, 0, sizeof data);
    const char *hash = crypt_r(szPass, "bzte", &data);
    if (hash == nullptr || hash[0] == '*') {
        syslog(LOG_ERR, "%s(%d): crypt() failed!!", "KESTNetBkpCryptPass", __LINE__);
        KLIB_ERR(ERR_SYSTEM);
        return -1;
    }
    // A cut hash stored again would lock the account out.
    size_t n = strlen(hash);
    if (n >= size_t(cbOut)) {
        KLIB_ERR(ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    memcpy(szOut, hash, n + 1);
    return 0;
}
