/*
 * Builds a share record from its section in the share map, reached by name or through one "guid"
 * alias. The result is 0 when the map names no share, 1 when KESTShareGet does not find the
 * display name, 2 when it does, and -1 on failure. *ppShare is written only once
 * ShareAllocFromConf has run, so callers must not rely on it after an earlier return.
 */
#include <cerrno>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <syslog.h>

#include "kest/err.h"
#include "kest/share.h"
#include "share/share_map_internal.h"

namespace {

// The section's pairs into the hash: its count, or -1 (logged).
int ReadLogged(const char *szKey, kshare::MapHash &section)
{
    int n = kshare::MapSectionRead(szKey, section);
    if (n < 0)
        syslog(LOG_ERR, "%s:%d Failed to get %s from %s, errno=0x%04X", KLIB_SRC, __LINE__, szKey, SZF_SHARE_MAP,
               KLIBCErrGet());
    return n;
}

} // namespace

int KESTShareMapGet(const char *szKey, KESTSHARE **ppShare)
{
    if (szKey == nullptr || *szKey == '\0' || ppShare == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    kshare::MapHash section;
    if (section.p == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        syslog(LOG_ERR, "%s:%d Failed to allocate hash, errno=0x%04X", KLIB_SRC, __LINE__, KLIBCErrGet());
        return -1;
    }
    struct stat st{};
    // A missing map is simply empty; any other stat failure goes on to the read, which reports it.
    if (stat(SZF_SHARE_MAP, &st) != 0 && errno == ENOENT) return 0;

    int n = ReadLogged(szKey, section);
    if (n <= 0) return n;
    if (const char *szGuid = KLIBCSzHashGetValue(section.p, "guid")) {
        // One alias is followed; a GUID section that is itself an alias (a
        // loop, or a chain) names no share.
        const std::string guid = szGuid;
        // szGuid came from the hash that this read clears first, hence the copy.
        n = ReadLogged(guid.c_str(), section);
        if (n <= 0) return n;
        if (KLIBCSzHashGetValue(section.p, "guid") != nullptr) {
            syslog(LOG_ERR, "%s:%d [%s] is an alias of an alias, ignored", KLIB_SRC, __LINE__, guid.c_str());
            return 0;
        }
    }
    const char *szDisplay = KLIBCSzHashGetValue(section.p, "display name");
    if (szDisplay == nullptr) return 0;
    char szName[492];
    std::snprintf(szName, sizeof szName, "%s", szDisplay);

    KESTSHARE *pExisting = nullptr;
    // Any failed lookup counts as 1, not only a share that does not exist.
    const int ret = KESTShareGet(szName, &pExisting) == 0 ? 2 : 1;
    KESTShareFree(pExisting);
    KESTSHARE *pShare = ShareAllocFromConf(szName, section.p);
    if (pShare == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to ShareAllocFromConf(%s), kesterr=0x%04X", KLIB_SRC, __LINE__, szName,
               KLIBCErrGet());
        *ppShare = nullptr;
        return -1;
    }
    // Set last, so that the calls above cannot overwrite it: with 2 the caller gets both a record
    // and an error code.
    if (ret == 2) KLIB_ERR(ERR_SHARE_DB);
    *ppShare = pShare;
    return ret;
}
