/*
 * Releases a provider record from KESTSmsProviderGet with its strings; null and unset fields are
 * accepted.
 */
#include <cstdlib>
#include <initializer_list>

#include "kest/sms.h"

void KESTSmsProviderFree(KESTSMSPROVIDER *pProvider)
{
    if (pProvider == nullptr) return;
    for (char *s : {pProvider->szName, pProvider->szSepChar, pProvider->szUrl, pProvider->szTemplate}) std::free(s);
    std::free(pProvider);
}
