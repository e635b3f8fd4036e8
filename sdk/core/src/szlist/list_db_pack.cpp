#include <cstdlib>
#include <cstring>

#include "kest/byteorder.h"
#include "kest/err.h"
#include "kest/szlist.h"
#include "szlist_impl.h"
#include "szlist_record.h"

void *KLIBCListDBPack(const KLIBSZLIST *pList, uint32_t cbAlloc)
{
    if (pList == nullptr || cbAlloc == 0 || cbAlloc != pList->cbAlloc) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    // The record keeps the block size and the texts at the same distance from
    // its end; only the header and the item slots shrink to 32-bit words.
    const char *pEnd = reinterpret_cast<const char *>(pList) + cbAlloc;
    uint32_t cbText = uint32_t(pEnd - pList->pStrLow);
    uint32_t n = uint32_t(pList->nItem);
    auto *rec = static_cast<uint8_t *>(std::calloc(1, cbAlloc));
    if (rec == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    using namespace szlist_record;
    store_be32(rec + kOffAlloc, cbAlloc);
    store_be32(rec + kOffCount, n);
    store_be32(rec + kOffFree, cbAlloc - kHead - kSlot * n - cbText);
    store_be32(rec + kOffSort, pList->sortMode);
    store_be32(rec + kOffLow, cbAlloc - cbText);
    store_be32(rec + kOffEmpty, cbAlloc - 1);
    for (uint32_t i = 0; i < n; ++i)
        store_be32(rec + kHead + kSlot * i, cbAlloc - uint32_t(pEnd - pList->items[i]));
    std::memcpy(rec + cbAlloc - cbText, pList->pStrLow, cbText);
    return rec;
}
