/*
 * Returns a pointer into the hash's block, valid until growth or free.
 */
#include "kest/szhash.h"
#include "szhash_impl.h"

char *KLIBCSzHashGetValue(const KLIBSZHASH *pHash, const char *szKey)
{
    if (pHash == nullptr || szKey == nullptr) return nullptr;
    int idx = szhash::Find(pHash, szKey);
    return idx < 0 ? nullptr : pHash->slots[idx].szValue;
}
