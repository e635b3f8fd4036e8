/*
 * Tests whether a key is in a record store and, given a name buffer, copies the value's text
 * before the first ':' into it; returns 1, or 0 with the error record set.
 */
#include <cstring>

#include "account_internal.h"
#include "kest/bdb.h"
#include "kest/err.h"

int kacct::CheckExists(KLIBBDB *pTree, const char *szKey, int cbKey, char *szName, int cbName, unsigned errNotFound)
{
    if (pTree == nullptr || szKey == nullptr || cbKey < 0 || (szName == nullptr && cbName != 0) ||
        (szName != nullptr && cbName <= 0)) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return 0;
    }
    char *value = nullptr;
    size_t cb = 0;
    // The stored key includes its NUL, which cbKey leaves out, so szKey must be readable one byte
    // past cbKey.
    if (KLIBCBdbGet(pTree, szKey, size_t(cbKey) + 1, &value, &cb) != 0) {
        KLIBCBdbFree(value);
        KLIB_ERR(errNotFound);
        return 0;
    }
    int result = 1;
    if (szName != nullptr) {
        szName[0] = '\0';
        const char *colon = static_cast<const char *>(std::memchr(value, ':', cb));
        if (colon == nullptr) {
            KLIB_ERR(ERR_BAD_FORMAT);
            result = 0;
        } else if (colon - value >= cbName) {
            // cbName counts the NUL: a 3-byte name needs 4.
            KLIB_ERR(ERR_BUFFER_TOO_SMALL);
            result = 0;
        } else {
            std::memcpy(szName, value, size_t(colon - value));
            szName[colon - value] = '\0';
        }
    }
    KLIBCBdbFree(value);
    return result;
}
