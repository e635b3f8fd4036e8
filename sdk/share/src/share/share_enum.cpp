/*
 * Lists the shares whose type matches a mask, by running a match callback over the default store.
 */
#include "kest/err.h"
#include "kest/share.h"
#include "share/share_lookup.h"

namespace {

// pArg carries the address of KESTShareEnum's mask, so it must point to an int.
int MatchType(KESTSHAREMATCHER *, const KESTSHARE *pShare, void *pArg)
{
    return KESTShareDBEnumTypeMatched(pShare, *static_cast<int *>(pArg));
}

} // namespace

int KESTShareEnum(KLIBSZLIST **ppList, int mask)
{
    if (ppList == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    return kshare::WithDefaultStore([&](KESTSHAREDB *pDb) {
        KESTSHAREMATCHER matcher = {nullptr, MatchType, nullptr};
        return KESTShareDBEnumInternal(pDb, ppList, &matcher, nullptr, &mask);
    });
}
