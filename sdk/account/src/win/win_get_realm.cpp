/*
 * Finds the realm of the domain to join and stores it in pJoin->szRealm. The password servers, the
 * workgroup and the KDC list are asked in that order until one query succeeds, and empty fields
 * are skipped. The realm is then read from the adsinfo file.
 */
#include <syslog.h>

#include <cerrno>
#include <cstdio>
#include <new>

#include "kest/err.h"
#include "kest/file.h"
#include "kest/unicode.h"
#include "kest/win.h"
#include "win_internal.h"

int WINIGetRealm(KESTWINJOIN *pJoin)
{
    if (pJoin == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    bool found = pJoin->szPasswordServer[0] != '\0' && WINIAdsInfoQuery(pJoin->szPasswordServer) == 0;
    try {
        if (!found && pJoin->szWorkgroup[0] != '\0') {
            if (!kwin::ArgWordOk(pJoin->szWorkgroup)) {
                syslog(LOG_ERR, "%s:%d skip bad server entry", KLIB_SRC, __LINE__);
            } else {
                // The same name is tried as a workgroup with -w, then as a server with -S.
                for (const char *opt : {"-w", "-S"}) {
                    if (!found)
                        found = kwin::RunInto({kwin::kNet, "ads", "info", opt, pJoin->szWorkgroup}, SZF_WIN_ADSINFO,
                                              false) == 0;
                }
            }
        }
    } catch (const std::bad_alloc &) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    if (!found) {
        if (pJoin->szKDCList[0] == '\0') {
            syslog(LOG_ERR, "%s(%d) can't get ads realm", __func__, __LINE__);
            return -1;
        }
        // This is the last source, so its failure ends the search.
        if (WINIAdsInfoQuery(pJoin->szKDCList) != 0) return -1;
    }
    char realm[1024] = "";
    // Reached only after a successful query, so an answer left by an earlier lookup is not taken
    // when all of them fail.
    if (KLIBCFileGetKeyValue(SZF_WIN_ADSINFO, "Realm", realm, sizeof realm, 0) < 0) {
        syslog(LOG_ERR, "%s(%d) can't open file adsinfo, error is [%d]", __func__, __LINE__, errno);
        return -1;
    }
    // A realm goes into krb5.conf and onto argv: an unusable one counts as none.
    if (realm[0] == '\0' || !kwin::RealmOk(realm) || strlen(realm) >= sizeof pJoin->szRealm) {
        syslog(LOG_ERR, "%s:%d get empty realm", KLIB_SRC, __LINE__);
        return -1;
    }
    // A realm that differs only in case leaves the caller's spelling in place.
    if (KLIBCUnicodeUTF8StrCaseCmp(realm, pJoin->szRealm) != 0)
        snprintf(pJoin->szRealm, sizeof pJoin->szRealm, "%s", realm);
    syslog(LOG_ERR, "write realm = %s", pJoin->szRealm);
    return 0;
}
