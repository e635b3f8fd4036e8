#include <cstdio>
#include <cstring>
#include <syslog.h>

#include "kest/err.h"
#include "kest/nfs.h"

namespace {

// A move killed after /etc/exports was written and before the map was left
// the map at the old path, and the exports file no rule there to start the
// move again from: the map is brought to what the exports file holds for the
// new path (nothing when it holds nothing). 0, or -1 after its log line.
int MapFollow(const char *szOldPath, const char *szNewPath)
{
    if (KESTNFSExportMapIsSupported() != 1 && szOldPath[0] != '/')
        return 0;
    KESTNFSRULELIST *pLeft = nullptr;
    int left = KESTNFSRuleGet(SZF_EXPORTS_MAP, szOldPath, &pLeft);
    NFSRuleListFree(pLeft);
    if (left <= 0)
        return 0;  // an unreadable map is left as it is, as the move leaves it
    KESTNFSRULELIST *pList = nullptr;
    int found = KESTNFSRuleGet(SZF_EXPORTS, szNewPath, &pList);
    if (found < 0) {
        syslog(LOG_ERR, "%s:%d Failed to get NFS rule by %s", KLIB_SRC, __LINE__, szNewPath);
        return -1;
    }
    int ret = KESTNFSRuleSet(SZF_EXPORTS_MAP, szOldPath, found == 1 ? pList : nullptr);
    if (ret != 0)
        syslog(LOG_ERR, "%s:%d Failed to set path NFS rule from %s to %s", KLIB_SRC, __LINE__, szOldPath, szNewPath);
    NFSRuleListFree(pList);
    return ret;
}

}  // namespace

int KESTNFSRuleChangePath(const char *szFile, const char *szOldPath, const char *szNewPath)
{
    // A new path cut to the list's field would name another folder.
    if (szFile == nullptr || *szFile == '\0' || !NFSRulePathIsVolume(szOldPath) || !NFSRulePathIsVolume(szNewPath) ||
        std::strlen(szNewPath) >= sizeof(KESTNFSRULELIST::path)) {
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
    if (found == 0) return MapFollow(szOldPath, szNewPath);
    std::snprintf(pList->path, sizeof pList->path, "%s", szNewPath);
    int ret = 0;
    if (NFSRuleSetWithMap(szOldPath, pList) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to set path NFS rule from %s to %s", KLIB_SRC, __LINE__, szOldPath, szNewPath);
        ret = -1;
    }
    NFSRuleListFree(pList);
    return ret;
}
