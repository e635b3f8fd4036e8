/*
 * Rebuilds a list from its packed record, which holds a header, 32-bit item offsets, a free gap
 * and the texts. Checks come first; then a block large enough for host pointers is allocated, the
 * texts are copied to its end and the offsets become pointers. The result is a new block owned by
 * the caller; the record is only read.
 */
#include <cstdlib>
#include <cstring>

#include "kest/byteorder.h"
#include "kest/err.h"
#include "kest/szlist.h"
#include "szlist_impl.h"
#include "szlist_record.h"

KLIBSZLIST *KLIBCListDBUnpack(const void *pValue, size_t cbValue)
{
    if (pValue == nullptr || cbValue == 0) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    using namespace szlist_record;
    const auto *rec = static_cast<const uint8_t *>(pValue);
    // The record comes from a file: every size, count and offset is checked
    // before it is used.
    if (cbValue < kHead + 1 || cbValue > UINT32_MAX || load_be32(rec + kOffAlloc) != cbValue) {
        KLIB_ERR(ERR_BAD_FORMAT);
        return nullptr;
    }
    uint32_t cbAlloc = uint32_t(cbValue);
    uint32_t n = load_be32(rec + kOffCount);
    uint32_t cbFree = load_be32(rec + kOffFree);
    uint32_t offLow = load_be32(rec + kOffLow);
    // 64 bits keep a huge n from wrapping past the check below.
    uint64_t cbItems = uint64_t(kHead) + uint64_t(kSlot) * n;
    if (n > INT32_MAX || cbItems > cbAlloc || load_be32(rec + kOffEmpty) != cbAlloc - 1 || offLow < cbItems ||
        offLow > cbAlloc || uint64_t(cbFree) != offLow - cbItems) {
        KLIB_ERR(ERR_BAD_FORMAT);
        return nullptr;
    }
    uint32_t cbText = cbAlloc - offLow;
    // The last byte is the empty text and ends every other text.
    if (cbText > 0 && rec[cbAlloc - 1] != 0) {
        KLIB_ERR(ERR_BAD_FORMAT);
        return nullptr;
    }
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t off = load_be32(rec + kHead + kSlot * i);
        // The last byte is allowed even when there are no texts and offLow equals cbAlloc.
        if (off != cbAlloc - 1 && (off < offLow || off >= cbAlloc)) {
            KLIB_ERR(ERR_BAD_FORMAT);
            return nullptr;
        }
    }

    // Host pointers are wider: the block doubles until the items fit.
    uint64_t cbNeed = szlist::kHead + uint64_t(szlist::kSlot) * n + (cbText > 0 ? cbText : 1);
    uint64_t cb = cbAlloc;
    while (cb < cbNeed) cb *= 2;
    if (cb > szlist::kMaxAlloc) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    auto *p = static_cast<KLIBSZLIST *>(std::malloc(cb));
    if (p == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    p->sortMode = load_be32(rec + kOffSort);
    szlist::InitEmpty(p, uint32_t(cb));
    char *pEnd = szlist::BlockEnd(p);
    p->pStrLow = pEnd - cbText;
    std::memcpy(p->pStrLow, rec + offLow, cbText);
    // Distances from the end survive the larger block: in a record of 1024 bytes, offset 1000
    // becomes pEnd - 24.
    for (uint32_t i = 0; i < n; ++i) p->items[i] = pEnd - (cbAlloc - load_be32(rec + kHead + kSlot * i));
    p->nItem = int32_t(n);
    // cbNeed reserved one byte for a list without texts; it is given back here, so cbFree is the
    // block less header, slots and cbText.
    p->cbFree = int32_t(cb - cbNeed + (cbText > 0 ? 0 : 1));
    return p;
}
