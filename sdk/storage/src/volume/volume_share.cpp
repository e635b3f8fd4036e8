/*
 * Holds one process-wide pointer to the lookups, set and read atomically; it is null until the
 * setter has run.
 */
#include <atomic>

#include "keststorage/volume_share.h"

namespace {

std::atomic<const kvol::ShareLookups *> g_lookups{nullptr};

} // namespace

void kvol::ShareLookupsSet(const ShareLookups *pLookups)
{
    g_lookups.store(pLookups);
}

const kvol::ShareLookups *kvol::ShareLookupsGet()
{
    return g_lookups.load();
}
