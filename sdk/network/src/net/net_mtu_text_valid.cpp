/*
 * Checks the form of MTU text, not its range: "99999" passes.
 */
#include <cstring>

#include "net_internal.h"

bool knet::MtuTextValid(const char *szMTU)
{
    if (szMTU == nullptr) return false;
    size_t n = strnlen(szMTU, 6);
    if (n == 0 || n > 5) return false;
    return std::strspn(szMTU, "0123456789") == n;
}
