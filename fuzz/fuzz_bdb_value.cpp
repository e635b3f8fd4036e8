// Record-store values as they come from a store file: the unscrambling and
// the list-record unpacking behind KLIBCListDBGet. The store is an in-memory
// B-tree, so nothing on the host is touched.
#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../sdk/core/src/bdb_internal.h"
#include "kestcore/src_name.h"  // the name rotor.h reports under
#include "../sdk/core/src/rotor.h"
#include "kest/bdb.h"
#include "kest/szlist.h"

static void Walk(KLIBSZLIST *pList)
{
    if (nullptr == pList)
        return;
    size_t total = 0;
    for (int i = 0; i < pList->nItem; ++i) {
        const char *sz = KLIBCSzListGet(pList, i);
        if (sz)
            total += strlen(sz);
    }
    (void)total;
    KLIBCSzListFree(pList);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // In memory: no file to bound a record, so no bound.
    static KLIBBDB sDb = {dbopen(nullptr, O_RDWR, 0, DB_BTREE, nullptr), KLIBBDB_CURSOR_NEXT, UINT64_MAX};
    if (nullptr == sDb.pDb)
        abort();
    if (0 == size)  // stored values are never empty
        return 0;

    // The scrambler is its own inverse.
    std::vector<uint8_t> once(size), twice(size);
    DBT in = {const_cast<uint8_t *>(data), size};
    size_t cb = size;
    if (0 != KLIBCBdbDbtEncode(&in, once.data(), &cb) || cb != size)
        abort();
    DBT mid = {once.data(), size};
    cb = size;
    if (0 != KLIBCBdbDbtEncode(&mid, twice.data(), &cb) || 0 != memcmp(data, twice.data(), size))
        abort();
    // The encoder switches to lookup tables after 64 KiB: the step-by-step
    // machine of the same key must give the same bytes before and after.
    static KRotor sRef;
    static const int sRefBuilt = KRotorBuild(sRef, kRotorBdb);
    if (0 != sRefBuilt)
        abort();
    std::vector<uint8_t> ref(size);
    KRotorApply(sRef, data, ref.data(), size);
    if (0 != memcmp(ref.data(), once.data(), size))
        abort();

    // The input as the stored bytes of a list record, read the way callers do.
    static const char kKey[] = "#FUZZ";
    DBT key = {const_cast<char *>(kKey), sizeof(kKey)};
    DBT value = {const_cast<uint8_t *>(data), size};
    if (0 == sDb.pDb->put(sDb.pDb, &key, &value, 0))
        Walk(KLIBCListDBGet(&sDb, "fuzz"));

    // And as an unscrambled record straight away.
    Walk(KLIBCListDBUnpack(data, size));
    return 0;
}
