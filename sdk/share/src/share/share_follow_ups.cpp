// What names a share's folder outside the share database, carried from one
// name and path to another: by a rename once its record is stored, by the
// next writer finishing a recorded change (old to new) or taking it back
// (new to old). Each only changes what still names `from`, so running it
// again, or after a kill before it ran, is safe, and a key set since to
// something else stays. A take-back runs only the steps the change's record
// says moved something: what named the new name before the change stays.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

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

// The rules an NFS step moves, as recorded: "nfs-rules=" and, comma
// separated, each rule's client in hex, ':', and its writable, squash and
// sync digits. A take-back moves back only these: the rules the new path had
// before stay there.
constexpr char kNfsRulesWord[] = "nfs-rules=";

std::string RuleWord(const KESTNFSRULE &r)
{
    static const char hex[] = "0123456789abcdef";
    std::string w;
    for (const char *c = r.client; *c != '\0'; ++c) {
        w += hex[(unsigned char)*c >> 4];
        w += hex[(unsigned char)*c & 15];
    }
    w += ':';
    for (const int v : {r.writable, r.squash, r.sync}) w += char('0' + (v >= 0 && v <= 9 ? v : 0));
    return w;
}

// The rule of a recorded word; false when it does not read.
bool RuleOfWord(const std::string &w, KESTNFSRULE *pRule)
{
    *pRule = KESTNFSRULE{};
    const size_t colon = w.find(':');
    if (colon == std::string::npos || colon % 2 != 0 || colon / 2 >= sizeof pRule->client || w.size() != colon + 4)
        return false;
    for (size_t i = 0; i < colon; i += 2) {
        char *end = nullptr;
        const std::string byte = w.substr(i, 2);
        const long v = std::strtol(byte.c_str(), &end, 16);
        if (*end != '\0' || v <= 0) return false;
        pRule->client[i / 2] = char(v);
    }
    int *fields[] = {&pRule->writable, &pRule->squash, &pRule->sync};
    for (size_t i = 0; i < 3; ++i) {
        const char c = w[colon + 1 + i];
        if (c < '0' || c > '9') return false;
        *fields[i] = c - '0';
    }
    return true;
}

bool SameRule(const KESTNFSRULE &a, const KESTNFSRULE &b)
{
    return std::string(a.client) == b.client && a.writable == b.writable && a.squash == b.squash && a.sync == b.sync;
}

// The rules of the path in the file, in file order; false when it does not
// read.
bool RulesAt(const char *szFile, const std::string &path, std::vector<KESTNFSRULE> *pRules)
{
    pRules->clear();
    KESTNFSRULELIST *pList = nullptr;
    const int got = KESTNFSRuleGet(szFile, path.c_str(), &pList);
    for (const KESTNFSRULE *r = got == 1 ? pList->pRule : nullptr; r != nullptr; r = r->next)
        pRules->insert(pRules->begin(), *r); // listed later lines first
    NFSRuleListFree(pList);
    return got >= 0;
}

// The path's rules in the file made these (none: its lines go). 0, -1.
int RulesSet(const char *szFile, const std::string &path, std::vector<KESTNFSRULE> rules)
{
    KESTNFSRULELIST list{};
    std::snprintf(list.path, sizeof list.path, "%s", path.c_str());
    for (size_t i = rules.size(); i-- > 0;) {
        rules[i].next = list.pRule;
        list.pRule = &rules[i];
    }
    return KESTNFSRuleSet(szFile, path.c_str(), rules.empty() ? nullptr : &list);
}

// The recorded rules in `words` (nullptr: no such word, the step moves every
// rule); false when the word does not read.
bool RecordedRules(const std::string *pOnly, std::vector<KESTNFSRULE> *pRules, bool *pRecorded)
{
    *pRecorded = false;
    if (pOnly == nullptr) return true;
    std::istringstream in(*pOnly);
    std::string w;
    while (in >> w) {
        if (w.rfind(kNfsRulesWord, 0) != 0) continue;
        *pRecorded = true;
        std::istringstream items(w.substr(sizeof kNfsRulesWord - 1));
        std::string item;
        while (std::getline(items, item, ',')) {
            KESTNFSRULE r;
            if (!RuleOfWord(item, &r)) return false;
            pRules->push_back(r);
        }
    }
    return true;
}

// The recorded rules carried from one path to the other in both exports
// files, each file on its own: those still at `from` are added at `to`
// (unless there already, so that a rerun adds none twice), then taken from
// `from`; every other rule of `from` stays. 0, -1.
int RulesMove(const std::vector<KESTNFSRULE> &recorded, const std::string &from, const std::string &to)
{
    int rc = 0;
    for (const char *szFile : {SZF_EXPORTS, SZF_EXPORTS_MAP}) {
        struct stat st;
        if (lstat(szFile, &st) != 0 && errno == ENOENT) continue;
        std::vector<KESTNFSRULE> atFrom, atTo, moving, staying;
        if (!RulesAt(szFile, from, &atFrom) || !RulesAt(szFile, to, &atTo)) {
            rc = -1;
            continue;
        }
        std::vector<bool> used(recorded.size(), false);
        for (const KESTNFSRULE &r : atFrom) {
            bool match = false;
            for (size_t i = 0; !match && i < recorded.size(); ++i)
                if (!used[i] && SameRule(r, recorded[i])) used[i] = match = true;
            (match ? moving : staying).push_back(r);
        }
        if (moving.empty()) continue;
        const size_t had = atTo.size();
        for (const KESTNFSRULE &r : moving) {
            bool there = false;
            for (const KESTNFSRULE &t : atTo) there = there || SameRule(r, t);
            if (!there) atTo.push_back(r);
        }
        if ((atTo.size() != had && RulesSet(szFile, to, atTo) != 0) || RulesSet(szFile, from, staying) != 0) rc = -1;
    }
    return rc;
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
    if (fromPath != toPath && KLIBCConfIsSupport("supportNFS") == 1 && RuleAt(fromPath)) {
        add(kFollowNfs);
        // The rules the step moves (those of the exports file), so that a
        // take-back leaves the new path's own.
        const kshareset::SavedErr err;
        std::vector<KESTNFSRULE> rules;
        if (RulesAt(SZF_EXPORTS, fromPath, &rules)) {
            std::string w = kNfsRulesWord;
            for (size_t i = 0; i < rules.size(); ++i) w += (i == 0 ? "" : ",") + RuleWord(rules[i]);
            add(w.c_str());
        }
        err.Restore();
    }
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
        // Only the recorded rules when the record names them; a record
        // without them (an older build's) or whose word does not read moves
        // every rule, as before.
        std::vector<KESTNFSRULE> recorded;
        bool named = false;
        const bool read = RecordedRules(pOnly, &recorded, &named);
        if (!read)
            syslog(LOG_ERR, "%s:%d The recorded NFS rules of %s do not read; every rule moves", KLIB_SRC, __LINE__,
                   fromPath.c_str());
        const int moved = read && named ? RulesMove(recorded, fromPath, toPath)
                                        : KESTNFSRuleChangePath("/etc/exports", fromPath.c_str(), toPath.c_str());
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
