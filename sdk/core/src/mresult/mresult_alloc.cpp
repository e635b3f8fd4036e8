/*
 * Allocates a zeroed record, so it starts with no codes and no plug-in error; cbAlloc holds its
 * capacity in bytes.
 */
#include <cstdlib>

#include "kest/err.h"
#include "mresult_internal.h"

KLIBMRESULT *KLIBCMResultAlloc(void)
{
    auto *p = static_cast<KLIBMRESULT *>(calloc(1, klib_mresult::kInitialSize));
    if (p == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    p->cbAlloc = klib_mresult::kInitialSize;
    return p;
}
