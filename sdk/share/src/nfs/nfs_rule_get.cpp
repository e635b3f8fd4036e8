/*
 * Collects the rules an exports file holds for one path, reading it through the export-entry
 * library. The result is 1 with a list, 0 when no entry matches, or -1 on failure. Only with 1 is
 * the caller's pointer set, and the caller then frees the list with NFSRuleListFree.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <syslog.h>

#include "kest/err.h"
#include "kest/nfs.h"

int KESTNFSRuleGet(const char *szFile, const char *szPath, KESTNFSRULELIST **ppList)
{
    if (szFile == nullptr || *szFile == '\0' || !NFSRulePathIsVolume(szPath) || ppList == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad paramters: szTargetPath=%s", KLIB_SRC, __LINE__, szPath ? szPath : "(null)");
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    KPLAT_SETEXPORTENT pfnSet = nullptr;
    KPLAT_GETEXPORTENT pfnGet = nullptr;
    KPLAT_ENDEXPORTENT pfnEnd = nullptr;
    if (NFSDlOpenFunc(&pfnSet, &pfnGet, &pfnEnd) != 0) return -1;
    pfnSet(szFile, "r");
    int ret = 0;
    auto *pList = static_cast<KESTNFSRULELIST *>(std::calloc(1, sizeof(KESTNFSRULELIST)));
    if (pList == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to allocate memory for: errno=%s", KLIB_SRC, __LINE__, std::strerror(errno));
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        ret = -1;
    } else {
        std::snprintf(pList->path, sizeof pList->path, "%s", szPath);
        while (const KPLAT_EXPORTENT *e = pfnGet(0, 1)) {
            // The compare is exact, while KESTNFSRuleSet ignores case when it replaces a path's
            // lines.
            if (std::strcmp(e->e_path, szPath) != 0) continue;
            auto *pRule = static_cast<KESTNFSRULE *>(std::calloc(1, sizeof(KESTNFSRULE)));
            if (pRule == nullptr) {
                syslog(LOG_ERR, "%s:%d Failed to allocate memory for: errno=%s", KLIB_SRC, __LINE__,
                       std::strerror(errno));
                KLIB_ERR(ERR_OUT_OF_MEMORY);
                // This overrides a 1 from earlier entries, so a partial list is freed and not
                // returned.
                ret = -1;
                break;
            }
            std::snprintf(pRule->client, sizeof pRule->client, "%s", e->e_hostname ? e->e_hostname : "");
            pRule->writable = (e->e_flags & KPLAT_EXP_READONLY) ? 0 : 1;
            // Without root squash the uid is not looked at; with it, any uid but 1024 reads as
            // ANON.
            pRule->squash = !(e->e_flags & KPLAT_EXP_ROOTSQUASH) ? KEST_NFS_SQUASH_NONE
                            : e->e_anonuid == 1024            ? KEST_NFS_SQUASH_ROOT
                                                              : KEST_NFS_SQUASH_ANON;
            pRule->sync = (e->e_flags & KPLAT_EXP_ASYNC) ? 0 : 1;
            pRule->next = pList->pRule; // the list ends up in reverse file order
            pList->pRule = pRule;
            ret = 1;
        }
    }
    // Must run before NFSDlClose, which may unload the code pfnEnd points to.
    pfnEnd();
    NFSDlClose();
    if (ret == 1) {
        *ppList = pList;
    } else {
        NFSRuleListFree(pList);
    }
    return ret;
}
