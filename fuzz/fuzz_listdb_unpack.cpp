// List records come from record-store files: unpacking any bytes must either
// fail cleanly or give a list that every list function can work on.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kest/szlist.h"

static void Exercise(const uint8_t *data, size_t size)
{
    KLIBSZLIST *p = KLIBCListDBUnpack(data, size);
    if (p == nullptr) return;
    std::vector<size_t> lengths;
    for (int i = 0; i < p->nItem; ++i) lengths.push_back(strlen(p->items[i]));

    // Packing again and unpacking gives the same items.
    void *rec = KLIBCListDBPack(p, p->cbAlloc);
    if (rec == nullptr) abort();
    KLIBSZLIST *q = KLIBCListDBUnpack(rec, p->cbAlloc);
    if (q == nullptr || q->nItem != p->nItem) abort();
    for (int i = 0; i < p->nItem; ++i)
        if (strcmp(p->items[i], q->items[i]) != 0) abort();
    free(rec);
    KLIBCSzListFree(q);

    // The free space and the texts hold up under changes. Case-sorted lists
    // compare through ICU, which is slow: leave them to the byte modes.
    if (!(p->sortMode & 0x10) || (p->sortMode & 0x1)) {
        KLIBCSzListFind(p, "fuzz");
        KLIBCSzListPush(&p, "fuzz");
        if (p->nItem > 0) KLIBCSzListSet(&p, 0, "a somewhat longer text than before");
        KLIBCSzListRemove(p, p->nItem / 2);
        KLIBSZLIST *e = KLIBCSzListExpand(p);
        if (e != nullptr) p = e;
    }
    KLIBCSzListFree(p);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Exercise(data, size);
    // Most inputs fail at the first check (the stored size); try once more
    // with it matching, so the fuzzer reaches the deeper checks.
    if (size >= 24 && size <= UINT32_MAX) {
        std::vector<uint8_t> copy(data, data + size);
        copy[0] = uint8_t(size >> 24);
        copy[1] = uint8_t(size >> 16);
        copy[2] = uint8_t(size >> 8);
        copy[3] = uint8_t(size);
        Exercise(copy.data(), copy.size());
    }
    return 0;
}
