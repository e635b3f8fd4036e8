/*
 * Allocates an empty, unsorted list in one block. Requests below the minimum, negative ones
 * included, get the minimum, hence the signed comparison.
 */
#include <cstdlib>

#include "kest/err.h"
#include "kest/szlist.h"
#include "szlist_impl.h"

KLIBSZLIST *KLIBCSzListAlloc(int cbAlloc)
{
    uint32_t cb = cbAlloc < int(szlist::kMinAlloc) ? szlist::kMinAlloc : uint32_t(cbAlloc);
    auto *p = static_cast<KLIBSZLIST *>(std::malloc(cb));
    if (p == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    p->sortMode = KLIBSZLIST_SORT_NONE;
    szlist::InitEmpty(p, cb);
    return p;
}
