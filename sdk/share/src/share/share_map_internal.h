// Inside the share component: what the share map's reader and writer share.
#pragma once
#include "kest/szhash.h"

namespace kshare {

// A string hash of 1024 bytes, freed with its holder; p is NULL when the
// allocation failed.
struct MapHash {
    KLIBSZHASH *p = KLIBCSzHashAlloc(1024);
    MapHash() = default;
    MapHash(const MapHash &) = delete;
    MapHash &operator=(const MapHash &) = delete;
    ~MapHash() { KLIBCSzHashFree(p); }
};

// The pairs of one map section into the cleared hash: the item count (0 for
// a missing or empty section), -1 with the error record set.
int MapSectionRead(const char *szSection, MapHash &hash);

} // namespace kshare
