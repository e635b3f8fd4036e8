// The shares stand on storage, yet an external volume's record names the
// share that stands for it. The share library sets these lookups when its
// objects start; a program without it finds no share this way.
#pragma once
#include "kest/volume.h"

namespace kvol {

struct ShareLookups {
    // The share the map file names under the key into the record's share
    // name and path: 1, 0 when none, -1 on a failed lookup.
    int (*byMapKey)(const char *szKey, EXT_VOLUME_INFO *pVol);
    // The first eSATA share at or below the record's mount path into its
    // share name and path: 0 (also when none), -1 when the list failed.
    int (*sataBelowMount)(EXT_VOLUME_INFO *pVol);
};

void ShareLookupsSet(const ShareLookups *pLookups);
const ShareLookups *ShareLookupsGet();

} // namespace kvol
