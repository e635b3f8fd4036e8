/*
 * Hashes a text with crypt_r under the one fixed salt, so equal texts give equal results, and
 * copies the hash to the caller's buffer; a failure returns null.
 */
#include <crypt.h>
#include <cstring>
#include <memory>

#include "kest/err.h"
#include "kest/share.h"
#include "share/share_enc_internal.h"

char *EncPassphraseCrypt(const char *szText, char *szOut, int cbOut)
{
    if (szText == nullptr || szOut == nullptr || cbOut <= 0) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    // crypt_data is large, so it lives on the heap rather than the stack.
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof(crypt_data));
    const char *sz = crypt_r(szText, kshareenc::kSalt, data.get());
    // Some crypt libraries answer a failure with a text starting with '*'.
    if (sz == nullptr || sz[0] != '$' || std::strlen(sz) >= size_t(cbOut)) {
        KLIB_ERR(ERR_UNKNOWN);
        return nullptr;
    }
    std::memcpy(szOut, sz, std::strlen(sz) + 1);
    return szOut;
}
