/*
 * Picks a fan type from 0 to 4 out of the configuration file. The dual-mode key settles types 0, 1
 * and 2 by itself; with another value the "unique" key is split at "_" and its platform and model
 * parts decide between 3 and 4. Every failure in that second stage gives 4.
 */
#include <cstring>
#include <syslog.h>

#include "kest/conf.h"
#include "kest/external.h"
#include "kest/file.h"
#include "kest/str.h"
#include "kest/szlist.h"

namespace {

// Dual-mode models of the two platforms whose fans take the type-3 table.
struct Type3Model {
    const char *platform;
    const char *model;
};
constexpr Type3Model kType3Models[] = {
    {"88f6281", "fan3a"},
    {"ppc853x", "fan3b"},
};

int PlatformFanType(const char *szPlatform, const char *szModel)
{
    // These two platforms give type 3 whatever the model.
    if (strcmp(szPlatform, "powerpc") == 0 || strcmp(szPlatform, "ppc824x") == 0)
        return 3;
    for (const Type3Model &m : kType3Models)
        if (strcmp(szPlatform, m.platform) == 0 && strcmp(szModel, m.model) == 0)
            return 3;
    return 4;
}

} // namespace

int KESTExternalFanTypeCheck(void)
{
    char dual[8];
    int rc = KLIBCFileGetKeyValue(SZF_DEF_KESTINFO, "support_fan_adjust_dual_mode", dual, sizeof dual, 0);
    if (rc < 0) {
        syslog(LOG_ERR, "%s:%d Cannot find the key SZK_SUPPORT_DUAL_MODE in the SZF_DEF_KESTINFO",
               KLIB_SRC, __LINE__);
        return 0;
    }
    if (rc == 0)
        return 1;
    if (strcmp(dual, "no") == 0)
        return 2;

    char unique[33];
    if (KLIBCFileGetKeyValue(SZF_DEF_KESTINFO, "unique", unique, sizeof unique, 0) <= 0) {
        syslog(LOG_ERR, "%s:%d No key named unique in [%s]", KLIB_SRC, __LINE__, SZF_DEF_KESTINFO);
        return 4;
    }
    KLIBSZLIST *pTokList = KLIBCSzListAlloc(1024);
    if (pTokList == nullptr) {
        syslog(LOG_ERR, "%s:%d pTokList alloc fail", KLIB_SRC, __LINE__);
        return 4;
    }
    int type = 4;
    // The count is checked first because items 0 to 2 are then read without further tests.
    // "tarvenik_88f6281_fan3a" has three parts and gives type 3.
    if (KLIBCStrSep(unique, "_", &pTokList) != 3) {
        syslog(LOG_ERR, "%s:%d Cannot get the correct unique", KLIB_SRC, __LINE__);
    } else if (strcmp(KLIBCSzListGet(pTokList, 0), "tarvenik") != 0) {
        syslog(LOG_ERR, "%s:%d Not correct unique key", KLIB_SRC, __LINE__);
    } else {
        type = PlatformFanType(KLIBCSzListGet(pTokList, 1), KLIBCSzListGet(pTokList, 2));
    }
    // All branches above meet here, so the list is freed whether or not the key was usable.
    KLIBCSzListFree(pTokList);
    return type;
}
