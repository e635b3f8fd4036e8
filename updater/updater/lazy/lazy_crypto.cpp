// OpenSSL's digests (the device token's MD5).
#include <openssl/evp.h>
#include <openssl/opensslv.h>

#include "lazy_lib.h"

namespace {

// KLAZY_NAME expands the version macro before quoting it, so a header value of 3 gives
// "libcrypto.so.3".
klazy::Library gCrypto = {"libcrypto.so." KLAZY_NAME(OPENSSL_SHLIB_VERSION), nullptr, false};

}  // namespace

const EVP_MD *EVP_md5(void)
{
    static const auto real = KLAZY_REAL(gCrypto, EVP_md5);
    return real != nullptr ? real() : nullptr;
}

int EVP_Digest(const void *data, size_t count, unsigned char *md, unsigned int *size, const EVP_MD *type, ENGINE *impl)
{
    // Without the library the result is 0, OpenSSL's failure value, and neither md nor *size is
    // written.
    static const auto real = KLAZY_REAL(gCrypto, EVP_Digest);
    return real != nullptr ? real(data, count, md, size, type, impl) : 0;
}
