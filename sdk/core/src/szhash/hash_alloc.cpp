/*
 * Starts a hash with 31 slots and at least 512 text bytes.
 */
#include "kest/szhash.h"
#include "szhash_impl.h"

KLIBSZHASH *KLIBCSzHashAlloc(int cbStr)
{
    return KLIBCSzHashAllocator(szhash::kFirstBuckets, cbStr < int(szhash::kMinStr) ? int(szhash::kMinStr) : cbStr);
}
