#include "kest/szhash.h"
#include "szhash_impl.h"

char *KLIBCSzHashRemoveKey(KLIBSZHASH *pHash, const char *szKey)
{
    if (pHash == nullptr || szKey == nullptr) return nullptr;
    int idx = szhash::Find(pHash, szKey);
    if (idx < 0) return nullptr;
    // The value stays: a key of NULL with a value marks a removed slot,
    // which later probes pass over.
    pHash->slots[idx].szKey = nullptr;
    pHash->nItems -= 1;
    return pHash->slots[idx].szValue;
}
