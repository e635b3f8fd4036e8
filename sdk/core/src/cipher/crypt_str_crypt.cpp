#include <syslog.h>

#include <cstring>

#include "kest/cipher.h"
#include "kest/err.h"
#include "rotor.h"

int KESTBufCrypt(const void *pIn, int cbIn, void *pOut, int *pcbOut)
{
    if (nullptr == pIn || nullptr == pOut || nullptr == pcbOut || cbIn < 0 || *pcbOut < 0) {
        syslog(LOG_ERR, "%s %s(%d): wrong parameters", KLIB_SRC, "KESTBufCrypt", __LINE__);
        return -1;
    }
    if (*pcbOut < cbIn) {
        syslog(LOG_ERR, "%s %s(%d): iLen is not enough!!", KLIB_SRC, "KESTBufCrypt", __LINE__);
        return -1;
    }
    // Built on every call, as the key may be configured at any time.
    KRotor rotor;
    if (0 != KRotorBuild(rotor, kRotorCipher))
        return -1;
    // Input and output may overlap: transform through a copy of the input.
    uint8_t *pb = static_cast<uint8_t *>(pOut);
    if (pOut != pIn)
        memmove(pb, pIn, static_cast<size_t>(cbIn));
    memset(pb + cbIn, 0, static_cast<size_t>(*pcbOut - cbIn));
    KRotorApply(rotor, pb, pb, static_cast<size_t>(cbIn));
    explicit_bzero(&rotor, sizeof(rotor));
    *pcbOut = cbIn;
    return 0;
}

int KESTBufEncrypt(const void *pIn, int cbIn, void *pOut, int *pcbOut)
{
    return KESTBufCrypt(pIn, cbIn, pOut, pcbOut);
}

int KESTBufDecrypt(const void *pIn, int cbIn, void *pOut, int *pcbOut)
{
    return KESTBufCrypt(pIn, cbIn, pOut, pcbOut);
}

int KESTStrCrypt(const char *szIn, char *szOut, int cbOut)
{
    if (nullptr == szIn || nullptr == szOut) {
        syslog(LOG_ERR, "%s %s(%d): wrong parameters", KLIB_SRC, "KESTStrCrypt", __LINE__);
        return -1;
    }
    size_t cch = strlen(szIn);
    // Keep at least one NUL after the ciphered bytes.
    if (cbOut < 0 || cch >= static_cast<size_t>(cbOut)) {
        syslog(LOG_ERR, "%s %s(%d): iLen is not enough!!", KLIB_SRC, "KESTStrCrypt", __LINE__);
        return -1;
    }
    int cb = cbOut;
    return KESTBufCrypt(szIn, static_cast<int>(cch), szOut, &cb);
}
