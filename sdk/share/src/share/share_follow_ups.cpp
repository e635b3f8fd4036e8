// What names a share's folder outside the share database, carried from one
// name and path to another: by a rename once its record is stored, by the
// next writer finishing a recorded change (old to new) or taking it back
// (new to old). Each only changes what still names `from`, so running it
// again, or after a kill before it ran, is safe, and a key set since to
// something else stays.
#include <cstdio>
#include <string>
#include <syslog.h>

#include "kest/conf.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/nfs.h"
#include "kest/service.h"
#include "kest/share.h"
#include "kest/unicode.h"
#include "kest/usbcopy.h"
#include "share/share_set_internal.h"

namespace {

bool SameName(const std::string &a, const char *b)
{
    return KLIBCUnicodeUTF8StrCaseCmp(a.c_str(), b) == 0;
}

// A key of /etc/kestinfo.conf naming `from` follows it. 0, -1.
int FollowKey(const std::string &from, const std::string &to, const char *szKey, int cbValue, const char *szAbsent)
{
    char value[512] = "";
    const int got = KLIBCFileGetKeyValue("/etc/kestinfo.conf", szKey, value, cbValue, 0);
    if (got < 0) {
        syslog(LOG_ERR, "%s:%d KLIBCFileGetKeyValue failed!! kesterr=[0x%04X]", KLIB_SRC, __LINE__, KLIBCErrGet());
        return -1;
    }
    if (got == 0) {
        if (szAbsent == nullptr) return 0;
        std::snprintf(value, sizeof value, "%s", szAbsent);
    }
    if (!SameName(from, value) || from == to) return 0;
    if (KLIBCINFOSetKeyValue(szKey, to.c_str()) < 0) {
        syslog(LOG_ERR, "%s:%d KLIBCFileGetKeyValue failed!! kesterr=[0x%04X]", KLIB_SRC, __LINE__, KLIBCErrGet());
        return -1;
    }
    return 0;
}

// A USB or SD copy destination naming `from` follows it. 0, -1.
int FollowCopyDest(const std::string &from, KESTSHARE *pTo, const char *szCap, const char *szKey, int kind,
                   const char *szFailLog)
{
    if (KLIBCConfIsSupport(szCap) != 1) return 0;
    char value[492] = "";
    if (KLIBCFileGetKeyValue("/etc/kestinfo.conf", szKey, value, sizeof value, 0) < 0) {
        syslog(LOG_ERR, szFailLog, KLIB_SRC, __LINE__);
        return -1;
    }
    if (!SameName(from, value)) return 0;
    if (USBCopySetDestFolder(kind, pTo) < 0) {
        syslog(LOG_ERR, szFailLog, KLIB_SRC, __LINE__);
        return -1;
    }
    return 0;
}

} // namespace

int kshareset::FollowUps(const std::string &fromName, const std::string &fromPath, const std::string &toName,
                         const std::string &toPath)
{
    int rc = 0;
    if (fromPath != toPath && KLIBCConfIsSupport("supportNFS") == 1 &&
        KESTNFSRuleChangePath("/etc/exports", fromPath.c_str(), toPath.c_str()) != 0)
        syslog(LOG_ERR, "%s:%d Failed to change path from %s to %s", KLIB_SRC, __LINE__, fromPath.c_str(),
               toPath.c_str());
    KESTSHARE to{};
    to.szName = const_cast<char *>(toName.c_str());
    to.szPath = const_cast<char *>(toPath.c_str());
    if (FollowCopyDest(fromName, &to, "sdcopy", "sdcopyfolder", 2, "%s:%d Failed to get SDCopy destination folder"))
        rc = -1;
    if (FollowCopyDest(fromName, &to, "usbcopy", "usbcopyfolder", 1, "%s:%d Failed to get USBCopy destination folder"))
        rc = -1;
    if (FollowKey(fromName, toName, "ftpanonymousroot", 512, nullptr) != 0) rc = -1;
    if (FollowKey(fromName, toName, "defshare", 32, "public") != 0) rc = -1;
    if (KESTServiceShareUpdate(fromName.c_str(), toName.c_str(), toPath.c_str()) != 0)
        syslog(LOG_ERR, "%s:%d Failed to update service linke from %s to %s.", KLIB_SRC, __LINE__, fromName.c_str(),
               toName.c_str());
    return rc;
}
