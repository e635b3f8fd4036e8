#include <syslog.h>

#include <cstring>

#include "kestcore/file_rewrite.h"
#include "kestcore/text_control.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/file_lock.h"
#include "kest/win.h"
#include "win_internal.h"

namespace {

constexpr int kSmbLock = 70;   // the smb lock, exclusive
constexpr int kSmbUnlock = 64;

// Values become "\t%s=%s\n" lines of smb.conf: one line each, read back as
// written (no blank at an end, no enclosing quotes).
bool SmbOneLine(const char *sz) { return sz == nullptr || (!kfile::HasLineBreak(sz) && ktext::ReadsBack(sz)); }

int ModifyGlobal(const KESTWINJOIN &join, int fAds, int fSign)
{
    char name[256] = "";
    int fDomain = 0;
    if (WINIQuery1(name, sizeof name, &fDomain, nullptr) != 0) return -1;
    KLIBSZHASH *hash = KLIBCSzHashAlloc(1024);
    if (hash == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    struct HashFree {
        KLIBSZHASH **pp;
        ~HashFree() { KLIBCSzHashFree(*pp); }
    } freeHash{&hash};
    if (KLIBCFileGetSection(SZF_WIN_SMB_CONF, "global", &hash) < 0) {
        syslog(LOG_ERR, "(%d) KLIBCFileGetSection failed [%X]!!", __LINE__, KLIBCErrGet());
        return -1;
    }
    WINITrimMarkElements(hash);
    bool ok = true;
    auto set = [&](const char *key, const char *value) { ok = ok && KLIBCSzHashSetValue(&hash, key, value) >= 0; };
    if (join.mode != 0) {
        set("realm", fAds ? join.szRealm : "*");
        set("security", fAds ? "ads" : "domain");
    } else if (fDomain) {
        const char *security = KLIBCSzHashGetValue(hash, "security");
        if (security != nullptr && strcmp(security, "ads") == 0) set("realm", "*");
        set("security", "user");
        KLIBCSzHashRemoveKey(hash, "password server");
    }
    if (fSign == 1)
        set("client ldap sasl wrapping", "sign");
    else
        KLIBCSzHashRemoveKey(hash, "client ldap sasl wrapping");
    char workgroup[64] = "";
    if (join.mode != 0 && fAds) {
        if (join.szWorkgroup[0] != '\0') {
            syslog(LOG_ERR, "%s(%d) set hash workgroup to %s", __func__, __LINE__, join.szWorkgroup);
            set("workgroup", join.szWorkgroup);
        } else if (WINIReadADSWorkgroup(workgroup, sizeof workgroup) == 0) {
            set("workgroup", workgroup);
        } else {
            // Writing the rest would report a join while smb.conf keeps the old workgroup.
            return -1;
        }
    } else {
        const char *name = join.szWorkgroup[0] != '\0' ? join.szWorkgroup : join.szDomain;
        syslog(LOG_ERR, "%s(%d) set hash workgroup to %s", __func__, __LINE__, name);
        set("workgroup", name);
    }
    // The workgroup is a NetBIOS name, whichever source gave it.
    const char *wg = KLIBCSzHashGetValue(hash, "workgroup");
    if (ok && (wg == nullptr || !kwin::NetbiosNameOk(wg))) {
        syslog(LOG_ERR, "%s(%d) bad workgroup name", __func__, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (join.szPasswordServer[0] != '\0') set("password server", join.szPasswordServer);
    if (!ok) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    int r = KLIBCFileSetSection(SZF_WIN_SMB_CONF, "global", nullptr, hash, "\t%s=%s\n");
    if (r < 0) {
        syslog(LOG_ERR, "(%d) KLIBCFileSetSection failed [%X]!!", __LINE__, KLIBCErrGet());
        return -1;
    }
    if (r == 0) {
        syslog(LOG_ERR, "(%d) KLIBCFileSetSection error [no glbal section]!!", __LINE__);
        return -1;
    }
    return 0;
}

} // namespace

int ErrWINISmbConfModify1(const KESTWINJOIN *pJoin, int fAds, int fSign)
{
    if (pJoin == nullptr || pJoin->szDomain == nullptr ||
        strnlen(pJoin->szPasswordServer, sizeof pJoin->szPasswordServer) == sizeof pJoin->szPasswordServer ||
        strnlen(pJoin->szRealm, sizeof pJoin->szRealm) == sizeof pJoin->szRealm ||
        strnlen(pJoin->szWorkgroup, sizeof pJoin->szWorkgroup) == sizeof pJoin->szWorkgroup ||
        !SmbOneLine(pJoin->szDomain) || !SmbOneLine(pJoin->szPasswordServer) || !SmbOneLine(pJoin->szRealm) ||
        !SmbOneLine(pJoin->szWorkgroup)) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (KLIBCFileLock(kSmbLock, 10) != 0) {
        syslog(LOG_ERR, "%s(%d) lock file failed\n", __func__, __LINE__);
        return -1;
    }
    int r = ModifyGlobal(*pJoin, fAds, fSign);
    KLIBCFileUnlock(kSmbUnlock);
    return r;
}
