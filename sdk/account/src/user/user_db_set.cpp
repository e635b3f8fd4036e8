#include <crypt.h>
#include <sys/random.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "kest/err.h"
#include "kest/smbhash.h"
#include "kest/user.h"

static bool SaltCharOk(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '/';
}

char UserSaltCharGet(int n)
{
    unsigned k = (n < 0 ? 0u - unsigned(n) : unsigned(n)) % 64;
    if (k < 10) return char('0' + k);
    if (k < 36) return char('A' + k - 10);
    if (k < 62) return char('a' + k - 36);
    return k == 62 ? '.' : '/';
}

char *SzSDKIWrapMD5Encrypt(const char *szPasswd, const char *szSaltSource)
{
    if (szPasswd == nullptr || szSaltSource == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    // The salt of a stored hash (after its "$1$"), or of a plain salt text.
    const char *from = szSaltSource;
    if (*szSaltSource != '\0' && KESTUserIsPasswdMD5Encrypt(szSaltSource)) from = std::strstr(szSaltSource, "$1$") + 3;
    char setting[3 + 8 + 1] = "$1$";
    size_t n = 0;
    while (n < 8 && SaltCharOk(from[n])) {
        setting[3 + n] = from[n];
        ++n;
    }
    if (n == 0) {
        // No usable salt: eight random salt characters.
        unsigned char rnd[8];
        if (getrandom(rnd, sizeof rnd, 0) != ssize_t(sizeof rnd)) {
            KLIB_ERR(ERR_UNKNOWN);
            return nullptr;
        }
        for (n = 0; n < 8; ++n) setting[3 + n] = UserSaltCharGet(rnd[n]);
        explicit_bzero(rnd, sizeof rnd);
    }
    setting[3 + n] = '\0';
    static struct crypt_data data;
    std::memset(&data, 0, sizeof data);
    char *r = crypt_r(szPasswd, setting, &data);
    if (r == nullptr || r[0] == '*') {
        KLIB_ERR(ERR_UNKNOWN);
        return nullptr;
    }
    return r;
}

// 32 hex digits of the hash, or 32 'X' (smbpasswd's "no hash") when it fails.
static int SmbHashHex(int (*hash)(const char *, unsigned char *, int), const char *szPasswd, char *szOut)
{
    if (szPasswd == nullptr || szOut == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    unsigned char h[64];
    if (hash(szPasswd, h, sizeof h) != 0) {
        std::memset(szOut, 'X', 32);
    } else {
        for (int i = 0; i < 16; ++i) std::snprintf(szOut + 2 * i, 3, "%02X", h[i]);
    }
    szOut[32] = '\0';
    explicit_bzero(h, sizeof h);
    return 0;
}

int UserSmbLMHashHex(const char *szPasswd, char *szOut)
{
    return SmbHashHex(KESTEncodingSmbLmHash, szPasswd, szOut);
}

int UserSmbNTHashHex(const char *szPasswd, char *szOut)
{
    return SmbHashHex(KESTEncodingSmbMd4Hash, szPasswd, szOut);
}
