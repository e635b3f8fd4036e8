#include <cstdio>
#include <syslog.h>

#include "kest/err.h"
#include "kest/nfs.h"

int KESTNFSRuleChangePath(const char *szFile, const char *szOldPath, const char *szNewPath)
{
    if (szFile == nullptr || *szFile == '\0' || !NFSRulePathIsVolume(szOldPath) || !NFSRulePathIsVolume(szNewPath)) {
        syslog(LOG_ERR, "%s:%d Bad Parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    KESTNFSRULELIST *pList = nullptr;
    int found = KESTNFSRuleGet(szFile, szOldPath, &pList);
    if (found < 0) {
        syslog(LOG_ERR, "%s:%d Failed to get NFS rule by %s", KLIB_SRC, __LINE__, szOldPath);
        return -1;
    }
    if (found == 0) return 0;
    std::snprintf(pList->path, sizeof pList->path, "%s", szNewPath);
    int ret = 0;
    if (NFSRuleSetWithMap(szOldPath, pList) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to set path NFS rule from %s to %s", KLIB_SRC, __LINE__, szOldPath, szNewPath);
        ret = -1;
    }
    NFSRuleListFree(pList);
    return ret;
}
