// libcrypt: password hashes.
#include <cerrno>
#include <crypt.h>

#include "lazy_lib.h"

namespace {

klazy::Library gCrypt = {"libcrypt.so.1", nullptr, false};

}  // namespace

// When the library or symbol is missing, the caller gets null with errno ELIBACC, as for a hash
// that could not be computed.
char *crypt_r(const char *phrase, const char *setting, struct crypt_data *data) noexcept
{
    static const auto real = KLAZY_REAL(gCrypt, crypt_r);
    // The code is set here because klazy::Symbol puts errno back to its value on entry.
    if (real == nullptr) {
        errno = ELIBACC;
        return nullptr;
    }
    return real(phrase, setting, data);
}
