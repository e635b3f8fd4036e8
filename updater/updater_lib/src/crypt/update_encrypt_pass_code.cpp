/*
 * Re-enciphers a base64 pass code from the older cipher to the current one. The text is decoded,
 * deciphered, enciphered with KESTBufEncrypt and encoded again, each stage carrying its byte
 * count. The caller gets a new string through the out pointer and releases it with free().
 */
#include <cstdlib>
#include <cstring>
#include <string>

#include "crypt/crypt_step.h"
#include "kest/base64.h"
#include "kest/updt_crypt.h"
#include "step/step_log.h"

namespace {

// Counted in decoded bytes: 768 of them are 768 / 3 * 4 = 1024 base64 characters.
constexpr size_t kPassCodeMax = 768;

int ReencryptPassCode(const char *szText, int cchText, char **ppszOut)
{
    std::string decoded, plain, cipher;
    if (!updtcrypt::DecodeBytes(std::string_view(szText, size_t(cchText)), &decoded)) {
        UPDT_STEP_ERR("Decode Old pass code [***] fail!!!\n");
        return -1;
    }
    // From here every branch falls through to the wipes below, and only a finished copy of the new
    // text sets 0.
    int ret = -1;
    if (decoded.size() > kPassCodeMax) {
        syslog(LOG_ERR, "%s %s(%d): lenDecodePass is not enough!!", UPDT_STEP_SRC, "UpdateEncryptPassCode", __LINE__);
    } else if (!updtcrypt::CipherBytes(decoded, &plain)) {
        UPDT_STEP_ERR("Decrypt Old pass code [***] fail!!!\n");
    } else if (!updtcrypt::CipherBytes(plain, &cipher, KESTBufEncrypt)) {
        UPDT_STEP_ERR("Encrypt New pass code [***] fail!!!\n");
    } else {
        // As many bytes as were decoded: the cipher text may hold a zero byte.
        const char *encoded = SzBase64EncodeOneLine(cipher.data(), uint32_t(cipher.size()));
        *ppszOut = encoded != nullptr ? strdup(encoded) : nullptr;
        if (*ppszOut == nullptr)
            UPDT_STEP_ERR("Encode New pass code [***] fail!!!\n");
        else
            ret = 0;
    }
    updtcrypt::Wipe(&decoded);
    updtcrypt::Wipe(&plain);
    updtcrypt::Wipe(&cipher);
    return ret;
}

}  // namespace

int UpdateEncryptPassCode(const char *szText, int cchText, char **ppszOut)
{
    // A negative length must stop here, as it would become a huge size_t in the decoding. The out
    // pointer is cleared next, so after a later failure the caller finds null in it.
    if (szText == nullptr || ppszOut == nullptr || cchText < 0)
        return -1;
    *ppszOut = nullptr;
    int ret = ReencryptPassCode(szText, cchText, ppszOut);
    // Logged on success as well, with err 0.
    UPDT_STEP_ERR("%s, err: %d", __func__, ret);
    return ret;
}
