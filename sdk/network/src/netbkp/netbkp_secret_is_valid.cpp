#include <string.h>

#include "kest/err.h"
#include "netbkp_internal.h"

namespace {

// The daemon reads a secrets line in pieces of this many characters: a
// longer line's secret is cut and never matches.
const size_t kSecretsLineMax = 1023;

} // namespace

bool knetbkp::SecretIsValid(const char *szName, const char *szSecret)
{
    bool ok = szName != nullptr && szSecret != nullptr && strpbrk(szSecret, "\r\n") == nullptr &&
              strlen(szName) + 1 + strlen(szSecret) <= kSecretsLineMax;
    if (!ok) KLIB_ERR(ERR_BAD_PARAMETERS);
    return ok;
}
