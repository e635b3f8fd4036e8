#include "kest/file.h"
#include "kest/share.h"
#include "share/share_map_internal.h"

int kshare::MapSectionRead(const char *szSection, MapHash &hash)
{
    // The reader counts what the hash already holds.
    KLIBCSzHashClear(hash.p);
    return KLIBCFileGetSection(SZF_SHARE_MAP, szSection, &hash.p);
}
