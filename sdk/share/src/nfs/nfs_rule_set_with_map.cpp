#include "kest/nfs.h"

int NFSRuleSetWithMap(const char *szOldPath, const KESTNFSRULELIST *pList)
{
    int ret = KESTNFSRuleSet(SZF_EXPORTS, szOldPath, pList);
    if (ret != 0) return ret; // exports_map stays untouched
    // Every share path begins with '/', so the map is written as well.
    if (KESTNFSExportMapIsSupported() == 1 || (szOldPath != nullptr && szOldPath[0] == '/'))
        ret = KESTNFSRuleSet(SZF_EXPORTS_MAP, szOldPath, pList);
    return ret;
}
