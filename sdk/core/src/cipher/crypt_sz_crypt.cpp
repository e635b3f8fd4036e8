/*
 * Turns a plain string into Base64 text of its ciphered bytes and back, through a heap scratch
 * buffer. Both directions use the same cipher call, since it is its own inverse. Each returns the
 * caller's output buffer, or null with the error recorded.
 */
#include <syslog.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kest/base64.h"
#include "kest/cipher.h"
#include "kest/err.h"

// The plain text (input or output) is checked first, then the stored text.
static bool ArgsOk(const char *szPlain, const char *szEncrypted)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szPlain))
        return false;
    if (nullptr == szEncrypted) {
        syslog(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", KLIB_SRC, __LINE__, "NULL != szEncrypted", 0);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return false;
    }
    return true;
}

char *KLIBCryptSzEncrypt(const char *szPlain, char *szEncrypted, int cbEncrypted)
{
    if (!ArgsOk(szPlain, szEncrypted))
        return nullptr;
    size_t cch = strlen(szPlain);
    // Base64 makes 4 characters of every 3 bytes begun, plus the NUL: 5 bytes need 4 * 2 + 1 = 9.
    // The upper limit on cch keeps the casts to int below in range.
    if (cch > INT32_MAX / 2 || cbEncrypted < 0 ||
        static_cast<size_t>(cbEncrypted) < 4 * ((cch + 2) / 3) + 1) {
        KLIB_ERR(ERR_BUFFER_TOO_SMALL);
        return nullptr;
    }
    unsigned char *pScratch = static_cast<unsigned char *>(calloc(1, cch + 1));
    if (nullptr == pScratch) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    char *ret = nullptr;
    int cb = static_cast<int>(cch + 1);
    // A failed cipher call has recorded why (its tables could not be built).
    if (0 == KESTBufCrypt(szPlain, static_cast<int>(cch), pScratch, &cb)) {
        if (1 == KESTEncodingBase64Encode(pScratch, static_cast<uint32_t>(cb), szEncrypted,
                                          static_cast<uint64_t>(cbEncrypted), 0))
            ret = szEncrypted;
        else
            KLIB_ERR(ERR_UNKNOWN);
    }
    // The cipher copies the plain text into the scratch before transforming it there.
    // explicit_bzero is used because a plain memset just before free may be optimised away.
    explicit_bzero(pScratch, cch + 1);
    free(pScratch);
    return ret;
}

char *KLIBCryptSzDecrypt(const char *szEncrypted, char *szPlain, int cbPlain)
{
    if (!ArgsOk(szPlain, szEncrypted))
        return nullptr;
    size_t cch = strlen(szEncrypted);
    // The bound is taken from the text length without looking at padding: 8 characters ask for 3 *
    // 2 + 1 = 7 bytes, even if only 5 come out.
    if (cch > INT32_MAX / 2 || cbPlain < 0 || static_cast<size_t>(cbPlain) < 3 * ((cch + 3) / 4) + 1) {
        KLIB_ERR(ERR_BUFFER_TOO_SMALL);
        return nullptr;
    }
    unsigned char *pScratch = static_cast<unsigned char *>(calloc(1, cch + 1));
    if (nullptr == pScratch) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    char *ret = nullptr;
    size_t cbDecoded = cch + 1;
    if (1 != KESTEncodingBase64Decode(szEncrypted, cch, pScratch, &cbDecoded)) {
        KLIB_ERR(ERR_BAD_FORMAT);
    } else {
        // Passing the whole buffer size makes KESTBufCrypt zero everything behind the decoded
        // bytes, which is what terminates szPlain; the check above leaves room for at least that
        // one NUL.
        int cb = cbPlain;
        if (0 == KESTBufCrypt(pScratch, static_cast<int>(cbDecoded), szPlain, &cb))
            ret = szPlain;  // else the table build recorded why
    }
    explicit_bzero(pScratch, cch + 1);
    free(pScratch);
    return ret;
}
