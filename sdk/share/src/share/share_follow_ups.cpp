// What names a share's folder outside the share database, carried from one
// name and path to another: by a rename once its record is stored, by the
// next writer finishing a recorded change (old to new) or taking it back
// (new to old). Each only changes what still names `from`, so running it
// again, or after a kill before it ran, is safe, and a key set since to
// something else stays. A take-back runs only the steps the change's record
// says moved something: what named the new name before the change stays.
#include <climits>
#include <cstdio>
#include <sstream>
#include <string>
#include <syslog.h>
#include <unistd.h>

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

// Whether a key of /etc/kestinfo.conf names `name` (absent: szAbsent). An
// unreadable file counts as naming it: the step then runs as it always did.
bool KeyNames(const std::string &name, const char *szKey, int cbValue, const char *szAbsent)
{
    char value[512] = "";
    const kshareset::SavedErr err;
    const int got = KLIBCFileGetKeyValue("/etc/kestinfo.conf", szKey, value, cbValue, 0);
    err.Restore();
    if (got < 0) return true;
    if (got == 0) {
        if (szAbsent == nullptr) return false;
        std::snprintf(value, sizeof value, "%s", szAbsent);
    }
    return SameName(name, value);
}

// Whether an NFS rule of the path stands in the exports file or its map (a
// file that does not read counts as holding one).
bool RuleAt(const std::string &path)
{
    const kshareset::SavedErr err;
    bool found = false;
    for (const char *file : {SZF_EXPORTS, SZF_EXPORTS_MAP}) {
        KESTNFSRULELIST *pList = nullptr;
        found = found || KESTNFSRuleGet(file, path.c_str(), &pList) != 0;
        NFSRuleListFree(pList);
    }
    err.Restore();
    return found;
}

// Where the service link of a service's share name points; "" when it has
// none.
std::string LinkOf(int id)
{
    KESTSERVICEINFO info{};
    const kshareset::SavedErr err;
    char target[PATH_MAX] = "";
    const ssize_t n = KESTServiceSettingGet(id, &info) < 0 ? -1 : readlink(info.szLinkPath, target, sizeof target - 1);
    err.Restore();
    return n > 0 ? std::string(target, size_t(n)) : "";
}

bool Listed(const std::string *pOnly, const char *szWord)
{
    if (pOnly == nullptr) return true;
    std::istringstream in(*pOnly);
    std::string w;
    while (in >> w)
        if (w == szWord) return true;
    return false;
}

} // namespace

std::string kshareset::FollowUpsTaken(const std::string &fromName, const std::string &fromPath,
                                      const std::string &toName, const std::string &toPath, std::string *pLinkBefore)
{
    pLinkBefore->clear();
    std::string moved;
    auto add = [&moved](const char *w) { moved += moved.empty() ? w : std::string(" ") + w; };
    if (fromPath != toPath && KLIBCConfIsSupport("supportNFS") == 1 && RuleAt(fromPath)) add(kFollowNfs);
    if (KLIBCConfIsSupport("sdcopy") == 1 && KeyNames(fromName, "sdcopyfolder", 492, nullptr)) add(kFollowSdCopy);
    if (KLIBCConfIsSupport("usbcopy") == 1 && KeyNames(fromName, "usbcopyfolder", 492, nullptr)) add(kFollowUsbCopy);
    if (fromName != toName && KeyNames(fromName, "ftpanonymousroot", 512, nullptr)) add(kFollowFtpRoot);
    if (fromName != toName && KeyNames(fromName, "defshare", 32, "public")) add(kFollowDefShare);
    const kshareset::SavedErr err;
    const int idFrom = KESTServiceIdGet(fromName.c_str()), idTo = KESTServiceIdGet(toName.c_str());
    err.Restore();
    if (idFrom > 0 || idTo > 0) add(kFollowService);
    if (idTo > 0 && idTo != idFrom) *pLinkBefore = LinkOf(idTo);
    return moved;
}

int kshareset::FollowUps(const std::string &fromName, const std::string &fromPath, const std::string &toName,
                         const std::string &toPath, const std::string *pOnly, const std::string &linkBack)
{
    int rc = 0;
    if (fromPath != toPath && KLIBCConfIsSupport("supportNFS") == 1 && Listed(pOnly, kFollowNfs)) {
        // Every rule moves: the rule records cannot carry a line's other
        // options (all_squash, sec=, fsid, anonuid), so moving only some
        // would rewrite the lines that stay without them.
        const int moved = KESTNFSRuleChangePath("/etc/exports", fromPath.c_str(), toPath.c_str());
        if (moved != 0)
            syslog(LOG_ERR, "%s:%d Failed to change path from %s to %s", KLIB_SRC, __LINE__, fromPath.c_str(),
                   toPath.c_str());
    }
    KESTSHARE to{};
    to.szName = const_cast<char *>(toName.c_str());
    to.szPath = const_cast<char *>(toPath.c_str());
    if (Listed(pOnly, kFollowSdCopy) &&
        FollowCopyDest(fromName, &to, "sdcopy", "sdcopyfolder", 2, "%s:%d Failed to get SDCopy destination folder"))
        rc = -1;
    if (Listed(pOnly, kFollowUsbCopy) &&
        FollowCopyDest(fromName, &to, "usbcopy", "usbcopyfolder", 1, "%s:%d Failed to get USBCopy destination folder"))
        rc = -1;
    if (Listed(pOnly, kFollowFtpRoot) && FollowKey(fromName, toName, "ftpanonymousroot", 512, nullptr) != 0) rc = -1;
    if (Listed(pOnly, kFollowDefShare) && FollowKey(fromName, toName, "defshare", 32, "public") != 0) rc = -1;
    if (!Listed(pOnly, kFollowService)) return rc;
    if (KESTServiceShareUpdate(fromName.c_str(), toName.c_str(), toPath.c_str()) != 0)
        syslog(LOG_ERR, "%s:%d Failed to update service linke from %s to %s.", KLIB_SRC, __LINE__, fromName.c_str(),
               toName.c_str());
    // Taken back: the link of the name the change took goes back where it
    // pointed before.
    const SavedErr err;
    const int id = linkBack.empty() ? 0 : KESTServiceIdGet(fromName.c_str());
    if (id > 0 && id != KESTServiceIdGet(toName.c_str()) && KESTServiceLinkSet(id, linkBack.c_str()) != 0)
        syslog(LOG_ERR, "%s:%d Failed to set the service link of %s back to %s", KLIB_SRC, __LINE__, fromName.c_str(),
               linkBack.c_str());
    err.Restore();
    return rc;
}
