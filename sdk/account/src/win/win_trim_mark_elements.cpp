/*
 * Removes from a hash the keys that begin with '#' or ';', and returns how many went, or -1.
 */
#include "kest/err.h"
#include "kest/szlist.h"
#include "kest/win.h"

int WINITrimMarkElements(KLIBSZHASH *pHash)
{
    if (pHash == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    KLIBSZLIST *keys = KLIBCSzListAlloc(1024);
    if (keys == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    int removed = 0;
    if (KLIBCSzHashEnumKey(pHash, &keys) < 0) {
        KLIBCSzListFree(keys);
        return -1;
    }
    // Works from the finished key list, so the hash is not changed while it is being enumerated.
    for (int i = 0; i < keys->nItem; ++i) {
        const char *key = keys->items[i];
        if ((key[0] == '#' || key[0] == ';') && KLIBCSzHashRemoveKey(pHash, key) != nullptr)
            ++removed;
    }
    KLIBCSzListFree(keys);
    return removed;
}
