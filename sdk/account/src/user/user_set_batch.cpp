// Part of the batch user set: reports under its name.
#undef KLIB_SRC
#define KLIB_SRC "user_set"
#include <fcntl.h>
#include <string.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <charconv>
#include <cstdio>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "account_internal.h"
#include "kest/conf.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/file_lock.h"
#include "kest/ftputil.h"
#include "kest/group.h"
#include "kest/netbkp.h"
#include "kest/share.h"
#include "kest/szhash.h"
#include "kest/unicode.h"
#include "kest/user.h"
#include "kestcore/file_lines.h"
#include "kestcore/file_rewrite.h"
#include "kestshare/ftputil_lines.h"
#include "user_set_internal.h"

namespace {

constexpr std::string_view kBatchHead = "rename-batch 1";

// What a file holds: size and SHA-256, "-" when absent, "?" unreadable.
std::string BatchContent(const char *szPath)
{
    uint64_t size = 0;
    std::string hex;
    if (!kacct::FileSha256(szPath, &size, &hex)) return errno == ENOENT ? "-" : "?";
    return std::to_string(size) + ":" + hex;
}

bool BatchWrite(const kuserset::BatchRecord &rec)
{
    std::string text(kBatchHead);
    text += '\n';
    for (const kuserset::BatchItem &it : rec.items)
        text += "user\t" + std::to_string(it.uid) + "\t" + it.oldName + "\t" + it.newName + "\n";
    for (const std::string &s : rec.steps) text += s + "\n";
    kfile::FileRewrite rw;
    if (uint32_t e = rw.BeginReplace(kuserset::kBatchPath, 0600)) {
        KLIB_ERR(e);
        return false;
    }
    if (!kfile::Put(rw.Out(), text)) {
        KLIB_ERR(ERR_WRITE_FAILED);
        return false;
    }
    if (uint32_t e = rw.Commit()) {
        KLIB_ERR(e);
        return false;
    }
    return true;
}

bool StepRecorded(const kuserset::BatchRecord &rec, const std::string &step)
{
    for (const std::string &s : rec.steps)
        if (s == step) return true;
    return false;
}

// The begin line of a step over a file, recorded with the file's content
// before the step; "" when none.
std::string StepBegun(const kuserset::BatchRecord &rec, const std::string &step)
{
    const std::string head = "begin\t" + step + "\t";
    for (const std::string &s : rec.steps)
        if (s.rfind(head, 0) == 0) return s.substr(head.size());
    return std::string();
}

bool StepDone(kuserset::BatchRecord *rec, const std::string &step)
{
    rec->steps.push_back("done\t" + step);
    return BatchWrite(*rec);
}

// SHA-256 of a text, in hex; "" when it cannot be computed.
std::string TextSha256(const std::string &text)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int cb = 0;
    if (EVP_Digest(text.data(), text.size(), md, &cb, EVP_sha256(), nullptr) != 1) return std::string();
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < cb; ++i) {
        hex += kHex[md[i] >> 4];
        hex += kHex[md[i] & 15];
    }
    return hex;
}

// The lists a step changes, as the stores hold them now and as the step's
// map makes them: a line each (sorted), hashed. What a step leaves is thus
// recorded before it writes, and only the lists count (other keys of the
// same files may change meanwhile).
using Lines = std::vector<std::string>;

bool Digests(const Lines &now, const Lines &mapped, std::string *pBefore, std::string *pAfter)
{
    auto joined = [](Lines l) {
        std::sort(l.begin(), l.end());
        std::string t;
        for (const std::string &s : l) t += s + "\n";
        return t;
    };
    *pBefore = TextSha256(joined(now));
    *pAfter = TextSha256(joined(mapped));
    return !pBefore->empty() && !pAfter->empty();
}

// The share lists (deny, write, read of each share).
bool ShareListsDigests(const KLIBSZHASH *map, std::string *pBefore, std::string *pAfter)
{
    KESTSHAREDB *db = KESTShareDBOpenDefault();
    if (db == nullptr) return false;
    Lines now, mapped;
    std::vector<std::string> seen;
    bool ok = true;
    KESTSHARE *share = nullptr;
    while (ok && KESTShareDBCursorGet(db, &share) == 0) {
        if (std::find(seen.begin(), seen.end(), share->szName) != seen.end()) continue;
        seen.emplace_back(share->szName);
        std::string a = share->szName, b = share->szName;
        for (const char *list : {share->szDenyList, share->szRWList, share->szROList}) {
            char *out = nullptr;
            size_t cb = 0;
            const int r = KESTUserModifyListConfig(list, &out, &cb, map);
            if (r < 0) ok = false;
            a += std::string("\t") + list;
            b += std::string("\t") + (r == 1 ? out : list);
            if (r == 1) std::free(out);
        }
        now.push_back(std::move(a));
        mapped.push_back(std::move(b));
    }
    KESTShareFree(share);
    if (ok && KLIBCErrGet() != ERR_DB_END) ok = false;
    KESTShareDBClose(db);
    return ok && Digests(now, mapped, pBefore, pAfter);
}

// The member lists of the groups.
bool MemberListsDigests(const KLIBSZHASH *map, std::string *pBefore, std::string *pAfter)
{
    KESTGROUPDB *db = KESTGroupDBOpen();
    if (db == nullptr) return false;
    Lines now, mapped;
    std::vector<std::string> seen;
    bool ok = true;
    char upper[493];
    KESTGROUP *g = nullptr;
    while (ok && KESTGroupDBGetByCursor(db, &g, KESTUSERTYPE(11), 1) == 0) {
        if (std::find(seen.begin(), seen.end(), g->szName) != seen.end()) continue;
        seen.emplace_back(g->szName);
        std::string a = g->szName, b = g->szName;
        for (char **pp = g->ppszMember; pp != nullptr && *pp != nullptr; ++pp) {
            if (**pp == '\0') continue;
            if (KLIBCUnicodeUTF8StrUpper(*pp, upper, sizeof upper) < 0) ok = false;
            const char *m = ok ? KLIBCSzHashGetValue(map, upper) : nullptr;
            a += std::string("\t") + *pp;
            if (m == nullptr) b += std::string("\t") + *pp;
            else if (*m != '\0') b += std::string("\t") + m;
        }
        now.push_back(std::move(a));
        mapped.push_back(std::move(b));
    }
    KESTGroupFree(g);
    if (ok && KLIBCErrGet() != ERR_DB_END) ok = false;
    KESTGroupDBClose(db);
    return ok && Digests(now, mapped, pBefore, pAfter);
}

// A chroot-list name through the map: its new name, "" when it goes, the
// name itself when the map does not hold it.
bool ChrootMapped(const KLIBSZHASH *map, std::string_view name, std::string *out)
{
    char upper[493];
    const std::string copy(name);
    if (KLIBCUnicodeUTF8StrUpper(copy.c_str(), upper, sizeof upper) < 0) return false;
    const char *m = KLIBCSzHashGetValue(map, upper);
    *out = m == nullptr ? copy : std::string(m);
    return true;
}

// The FTP chroot list: its names, a line each.
bool ChrootDigests(const KLIBSZHASH *map, std::string *pBefore, std::string *pAfter)
{
    Lines now, mapped;
    kfile::LineReader in;
    if (!in.Open(SZF_FTP_CHROOT)) {
        if (errno != ENOENT) return false;
        return Digests(now, mapped, pBefore, pAfter);
    }
    std::string_view line, name;
    std::string to;
    while (in.Next(&line)) {
        if (!kftp::ChrootLineName(line, &name)) continue;
        if (!ChrootMapped(map, name, &to)) return false;
        now.emplace_back(name);
        if (!to.empty()) mapped.push_back(to);
    }
    return !in.Failed() && Digests(now, mapped, pBefore, pAfter);
}

// The whole map over the chroot list in one rewrite: a swap is one
// permutation, never two renames one after the other.
int ChrootApply(const KLIBSZHASH *map)
{
    kfile::FileRewrite rw;
    if (uint32_t e = rw.Open(SZF_FTP_CHROOT)) {
        if (rw.Missing()) return 0;
        KLIB_ERR(e);
        return -1;
    }
    if (uint32_t e = rw.Begin()) {
        KLIB_ERR(e);
        return -1;
    }
    kfile::LineReader in(rw.Source());
    std::string_view line, name;
    std::string to;
    bool ok = true, changed = false;
    while (ok && in.Next(&line)) {
        // Comment lines stay as they are.
        if (!kftp::ChrootLineName(line, &name)) {
            ok = kfile::Put(rw.Out(), line);
            continue;
        }
        ok = ChrootMapped(map, name, &to);
        if (!ok) break;
        changed = changed || to != name;
        if (!to.empty()) ok = kfile::Put(rw.Out(), to) && kfile::Put(rw.Out(), "\n");
    }
    const uint32_t e = rw.Finish(in, ok, ERR_READ_FAILED, changed);
    if (e == 0 || e == ERR_NOT_FOUND) return 0;
    KLIB_ERR(e);
    return -1;
}

// The VPN privilege file's pairs as they are (key, value) and as the map
// leaves them (new key, value; a key mapped to "" gone).
bool VpnPairs(const KLIBSZHASH *map, std::vector<std::pair<std::string, std::string>> *pNow,
              std::vector<std::pair<std::string, std::string>> *pMapped)
{
    KLIBSZHASH *pairs = KLIBCSzHashAlloc(1024);
    KLIBSZLIST *keys = KLIBCSzListAlloc(1024);
    bool ok = pairs != nullptr && keys != nullptr && KLIBCFileGetPair(kuserset::kVpnPrivilege, &pairs) >= 0 &&
              KLIBCSzHashEnumKey(pairs, &keys) >= 0;
    std::string to;
    for (int i = 0; ok && i < keys->nItem; ++i) {
        const char *k = KLIBCSzListGet(keys, i), *v = KLIBCSzHashGetValue(pairs, k);
        ok = v != nullptr && ChrootMapped(map, k, &to);
        if (!ok) break;
        pNow->emplace_back(k, v);
        if (!to.empty()) pMapped->emplace_back(to, v);
    }
    KLIBCSzHashFree(pairs);
    KLIBCSzListFree(keys);
    return ok;
}

bool VpnDigests(const KLIBSZHASH *map, std::string *pBefore, std::string *pAfter)
{
    std::vector<std::pair<std::string, std::string>> now, mapped;
    if (!VpnPairs(map, &now, &mapped)) return false;
    Lines a, b;
    for (const auto &[k, v] : now) a.push_back(k + "=" + v);
    for (const auto &[k, v] : mapped) b.push_back(k + "=" + v);
    return Digests(a, b, pBefore, pAfter);
}

// The whole map over the privilege file in one rewrite: each key that
// leaves goes, each value that changes is set in place (a swap only trades
// values), and only those lines are written.
int VpnApply(const KLIBSZHASH *map)
{
    std::vector<std::pair<std::string, std::string>> now, mapped;
    if (!VpnPairs(map, &now, &mapped)) return -1;
    KLIBSZHASH *set = KLIBCSzHashAlloc(512), *del = KLIBCSzHashAlloc(512);
    bool ok = set != nullptr && del != nullptr, changed = false;
    for (const auto &[k, v] : now) {
        bool stays = false;
        for (const auto &m : mapped) stays = stays || m.first == k;
        if (!stays) {
            ok = ok && KLIBCSzHashSetValue(&del, k.c_str(), "") >= 0;
            changed = true;
        }
    }
    for (const auto &[k, v] : mapped) {
        bool same = false;
        for (const auto &n : now) same = same || (n.first == k && n.second == v);
        if (!same) {
            ok = ok && KLIBCSzHashSetValue(&set, k.c_str(), v.c_str()) >= 0;
            changed = true;
        }
    }
    if (!ok) KLIB_ERR(ERR_OUT_OF_MEMORY);
    const int r = !ok ? -1 : !changed ? 0 : KLIBCFileSetKeys(kuserset::kVpnPrivilege, set, del, nullptr) < 0 ? -1 : 0;
    KLIBCSzHashFree(set);
    KLIBCSzHashFree(del);
    return r;
}

// The lists' maps: each original name (upper-cased) to the name its account
// ends with, whatever chain of items led there; and first, in a pass of its
// own, each name the batch gives that no account of it held before to ""
// (a stale entry of a removed account never passes to the newcomer).
bool BatchMap(const kuserset::BatchRecord &rec, KLIBSZHASH **ppMap, KLIBSZHASH **ppStale)
{
    std::vector<std::pair<std::string, std::string>> chains;  // original key, name now
    std::vector<std::string> given;
    std::unordered_map<std::string, size_t> holder;
    char key[492], newKey[492];
    for (const kuserset::BatchItem &it : rec.items) {
        if (KLIBCUnicodeUTF8StrUpper(it.oldName.c_str(), key, sizeof key) < 0 ||
            KLIBCUnicodeUTF8StrUpper(it.newName.c_str(), newKey, sizeof newKey) < 0)
            return false;
        size_t c;
        if (auto f = holder.find(key); f != holder.end()) {
            c = f->second;
            holder.erase(f);
        } else {
            c = chains.size();
            chains.emplace_back(key, std::string());
            given.push_back(it.oldName);
        }
        chains[c].second = it.newName;
        holder[newKey] = c;
    }
    for (size_t c = 0; c < chains.size(); ++c)
        if (chains[c].second != given[c] && KLIBCSzHashSetValue(ppMap, chains[c].first.c_str(), chains[c].second.c_str()) < 0)
            return false;
    for (const auto &[k, c] : holder) {
        bool original = false;
        for (const auto &ch : chains) original = original || ch.first == k;
        if (!original && KLIBCSzHashSetValue(ppStale, k.c_str(), "") < 0) return false;
    }
    return true;
}

// One list step: run once, across kills. Its begin line records the lists
// before it and the lists it leaves ("lists:<before>:<after>"), so the next
// run knows whether it ran: lists as they were, not yet; otherwise it did
// (as left, or changed since by a writer that did not finish the batch
// first: logged). An older build's begin line holds the file's content
// before the step; a file changed since counts done, as that build did.
// A step that failed is tried afresh.
bool ListStep(kuserset::BatchRecord *rec, const char *szStep, const char *szFile,
              int (*apply)(const KLIBSZHASH *), const KLIBSZHASH *map,
              bool (*digests)(const KLIBSZHASH *, std::string *, std::string *))
{
    if (StepRecorded(*rec, std::string("done\t") + szStep)) return true;
    const std::string begun = StepBegun(*rec, szStep);
    std::string before, after;
    if (begun.rfind("lists:", 0) == 0) {
        const size_t colon = begun.find(':', 6);
        if (!digests(map, &before, &after)) {
            KLIB_ERR(ERR_READ_FAILED);
            return false;
        }
        if (before != begun.substr(6, colon - 6)) {
            if (before != begun.substr(colon + 1))
                syslog(LOG_ERR, "%s:%d rename batch step %s: lists changed by another writer since it began", KLIB_SRC,
                       __LINE__, szStep);
            return StepDone(rec, szStep);
        }
    } else if (!begun.empty()) {
        if (begun != BatchContent(szFile)) return StepDone(rec, szStep);
    } else {
        if (!digests(map, &before, &after)) {
            KLIB_ERR(ERR_READ_FAILED);
            return false;
        }
        rec->steps.push_back(std::string("begin\t") + szStep + "\tlists:" + before + ":" + after);
        if (!BatchWrite(*rec)) return false;
    }
    if (apply(map) != 0) {
        syslog(LOG_ERR, "%s:%d rename batch step %s failed. kesterr=0x%04X", KLIB_SRC, __LINE__, szStep, KLIBCErrGet());
        // Not applied: the next try records the lists as they then are.
        kacct::ErrKeep keep;
        const std::string line = std::string("begin\t") + szStep + "\t";
        for (size_t i = rec->steps.size(); i-- > 0;)
            if (rec->steps[i].rfind(line, 0) == 0) rec->steps.erase(rec->steps.begin() + long(i));
        BatchWrite(*rec);
        return false;
    }
    return StepDone(rec, szStep);
}

// The folders of the renamed items, in the batch's order (a swap goes through
// a free name); each move recorded, since the same item's move made again
// would take another account's folder.
bool FolderSteps(kuserset::BatchRecord *rec, const char *szKind, const char *szDir)
{
    bool ok = true;
    for (size_t i = 0; ok && i < rec->items.size(); ++i) {
        const std::string step = std::string(szKind) + "\t" + std::to_string(i);
        if (StepRecorded(*rec, "done\t" + step)) continue;
        const kuserset::BatchItem &it = rec->items[i];
        if (it.oldName == it.newName) continue;
        ok = kuserset::FolderRename(szDir, it.oldName, it.newName) == 0 && StepDone(rec, step);
    }
    return ok;
}

// The network-backup accounts without the passwords (never recorded): each
// reserved name a person left loses its account, whose secret is that
// person's; a reserved name that changed hands only by reserved names keeps
// its stored secret under the new name; one taken by a person from another
// name stays without an account until its password is set again (logged).
bool NetBackupRedo(const kuserset::BatchRecord &rec)
{
    std::vector<std::pair<std::string, std::string>> chains;  // first name, last name
    for (const kuserset::BatchItem &it : rec.items) {
        bool found = false;
        for (auto &c : chains)
            if (c.second == it.oldName && !found) {
                c.second = it.newName;
                found = true;
            }
        if (!found) chains.emplace_back(it.oldName, it.newName);
    }
    bool ok = true;
    for (const auto &[from, to] : chains) {
        if (from == to) continue;
        const bool fromReserved = KESTNetBkpIsReservedName(from.c_str()) == 1;
        const bool toReserved = KESTNetBkpIsReservedName(to.c_str()) == 1;
        if (fromReserved && toReserved) {
            char secret[3074];
            if (KESTNetBackupGetServerPasswd(from.c_str(), secret, sizeof secret) == 0 &&
                KESTNetBackupSetServerPasswd(from.c_str(), to.c_str(), secret, KEST_NETBKP_RENAME) != 0)
                ok = false;
            explicit_bzero(secret, sizeof secret);
        } else if (fromReserved &&
                   KESTNetBackupSetServerPasswd(from.c_str(), nullptr, nullptr, KEST_NETBKP_DELETE) != 0) {
            ok = false;
        }
    }
    for (const auto &[from, to] : chains)
        if (from != to && KESTNetBkpIsReservedName(to.c_str()) == 1 && KESTNetBkpIsReservedName(from.c_str()) != 1)
            syslog(LOG_ERR, "%s:%d network backup account of %s is missing: its password must be set again", KLIB_SRC,
                   __LINE__, to.c_str());
    return ok;
}

// The network-backup step: run once with the batch's passwords (fnRun), or
// after a stop by the redo without them; recorded begun and done.
bool NetBackupStep(kuserset::BatchRecord *rec, const std::function<bool()> &fnRun)
{
    if (KLIBCConfIsSupport("netbkp") != 1) return fnRun ? fnRun() : true;
    if (StepRecorded(*rec, "done\tnetbkp")) return true;
    const bool begun = StepRecorded(*rec, "begin\tnetbkp");
    if (!begun) {
        rec->steps.emplace_back("begin\tnetbkp");
        if (!BatchWrite(*rec)) return false;
    }
    // Begun before by a run that stopped: what it did is not known, so only
    // what needs no password is done again.
    const bool ok = fnRun && !begun ? fnRun() : NetBackupRedo(*rec);
    if (!ok) {
        syslog(LOG_ERR, "%s:%d rename batch step netbkp failed. kesterr=0x%04X", KLIB_SRC, __LINE__, KLIBCErrGet());
        return false;
    }
    return StepDone(rec, "netbkp");
}

} // namespace

int kuserset::BatchRead(BatchRecord *rec)
{
    rec->items.clear();
    rec->steps.clear();
    kfile::LineReader in;
    if (!in.Open(kBatchPath)) {
        if (errno == ENOENT) return 0;
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    std::string_view line;
    bool head = false, ok = true;
    while (ok && in.Next(&line)) {
        line = kfile::StripNewline(line);
        if (!head) {
            ok = head = line == kBatchHead;
            continue;
        }
        if (line.rfind("user\t", 0) == 0) {
            line.remove_prefix(5);
            const size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
            BatchItem it;
            ok = t1 != std::string_view::npos && t2 != std::string_view::npos &&
                 std::from_chars(line.data(), line.data() + t1, it.uid).ptr == line.data() + t1;
            if (!ok) break;
            it.oldName.assign(line.substr(t1 + 1, t2 - t1 - 1));
            it.newName.assign(line.substr(t2 + 1));
            ok = !it.oldName.empty() && !it.newName.empty();
            rec->items.push_back(std::move(it));
        } else {
            rec->steps.emplace_back(line);
        }
    }
    if (in.Failed() || !head || !ok) {
        KLIB_ERR(ERR_BAD_FORMAT);
        return -1;
    }
    return 1;
}

bool kuserset::BatchStart(const BatchRecord &rec)
{
    if (BatchWrite(rec)) return true;
    syslog(LOG_ERR, "%s:%d rename batch record write failed. kesterr=0x%04X", KLIB_SRC, __LINE__, KLIBCErrGet());
    return false;
}

bool kuserset::BatchFinish(BatchRecord *rec, const std::function<bool()> &fnNetBackup)
{
    // Each place on its own, whatever the others gave; in a file, the stale
    // entries go before the names move.
    KLIBSZHASH *map = KLIBCSzHashAlloc(512), *stale = KLIBCSzHashAlloc(512);
    const bool mapped = map != nullptr && stale != nullptr && BatchMap(*rec, &map, &stale);
    if (!mapped) KLIB_ERR(ERR_OUT_OF_MEMORY);
    bool ok = mapped;
    if (!mapped || !ListStep(rec, "smb-stale", SZF_SMB_CONF, KESTUserModifySmbConf, stale, ShareListsDigests) ||
        !ListStep(rec, "smb", SZF_SMB_CONF, KESTUserModifySmbConf, map, ShareListsDigests))
        ok = false;
    if (!mapped || !ListStep(rec, "group-stale", SZF_GROUP, KESTUserModifyGroup, stale, MemberListsDigests) ||
        !ListStep(rec, "group", SZF_GROUP, KESTUserModifyGroup, map, MemberListsDigests))
        ok = false;
    KLIBCSzHashFree(map);
    KLIBCSzHashFree(stale);
    // The FTP chroot list in one step: the stale names and the map have no
    // key in common (a stale one is a name no item began with), so one map
    // does both.
    KLIBSZHASH *ftp = KLIBCSzHashAlloc(512);
    const bool ftpMapped = ftp != nullptr && BatchMap(*rec, &ftp, &ftp);
    if (!ftpMapped) KLIB_ERR(ERR_OUT_OF_MEMORY);
    if (!ftpMapped || !ListStep(rec, "ftp", SZF_FTP_CHROOT, ChrootApply, ftp, ChrootDigests)) ok = false;
    // The VPN rights by the same map, the stale keys dropped in the same
    // rewrite (a newcomer at a removed user's name gets no right).
    bool vpnOff = false;
    if (kuserset::VpnInUse(&vpnOff) &&
        (!ftpMapped || !ListStep(rec, "vpn", kuserset::kVpnPrivilege, VpnApply, ftp, VpnDigests)))
        ok = false;
    KLIBCSzHashFree(ftp);
    if (KLIBCFileCheckKeyValue(SZF_KEST_INFO, "userHomeEnable", "yes", 0) == 1 && !FolderSteps(rec, "home", kHomes))
        ok = false;
    if (!FolderSteps(rec, "pref", kPreference)) ok = false;
    if (!NetBackupStep(rec, fnNetBackup)) ok = false;
    if (!ok) {
        syslog(LOG_ERR, "%s:%d rename batch left for the next account writer. kesterr=0x%04X", KLIB_SRC, __LINE__,
               KLIBCErrGet());
        return false;
    }
    if (unlink(kBatchPath) != 0 && errno != ENOENT) {
        KLIB_ERR(ERR_REMOVE_FAILED);
        return false;
    }
    kacct::SyncDir("/usr/kest/etc/private");
    return true;
}

void kuserset::BatchSettle()
{
    BatchRecord rec;
    const int r = BatchRead(&rec);
    if (r < 0) {
        // Never ours (it is replaced whole): another build's or damaged. The
        // rename log, written before it, still carries each rename's places
        // for the replay; kept, it would stop every later rename.
        syslog(LOG_ERR, "%s:%d rename batch record cannot be read, dropped. kesterr=0x%04X", KLIB_SRC, __LINE__,
               KLIBCErrGet());
        if (errno != EACCES && access(kBatchPath, F_OK) == 0) BatchDrop();
        return;
    }
    if (r != 1) return;
    kacct::ErrKeep keep;
    // Whether the batch's dump reached the account files: each uid holds the
    // name its chain of items ends with, or each still the one it began with.
    std::vector<std::pair<uint32_t, std::pair<std::string, std::string>>> ends;  // uid, first and last name
    for (const BatchItem &it : rec.items) {
        bool found = false;
        for (auto &e : ends)
            if (e.first == it.uid) {
                e.second.second = it.newName;
                found = true;
            }
        if (!found) ends.push_back({it.uid, {it.oldName, it.newName}});
    }
    // A uid removed since tells nothing either way; the others still do.
    size_t atEnd = 0, atStart = 0, held = 0;
    for (const auto &e : ends) {
        KESTUSER *u = nullptr;
        if (KESTUserGetByUid(e.first, &u) == 0 && u != nullptr) {
            ++held;
            atEnd += e.second.second == u->szName;
            atStart += e.second.first == u->szName;
        }
        KESTUserFree(u);
    }
    if (held > 0 && atEnd == held) {
        BatchFinish(&rec, nullptr);
    } else if (atStart == held) {
        syslog(LOG_ERR, "%s:%d a rename batch that never reached the account files is dropped", KLIB_SRC, __LINE__);
        BatchDrop();
    } else {
        // Changed since at database level: only the accounts holding the name
        // their items end with follow; the items of the others become no-ops
        // (their old entries stay theirs, a name given to a follower drops
        // them as stale), so no right moves to another person, and the record
        // never stands for good.
        syslog(LOG_ERR, "%s:%d a rename batch whose accounts changed since: only the accounts holding their new names follow",
               KLIB_SRC, __LINE__);
        for (BatchItem &it : rec.items) {
            bool follows = false;
            for (const auto &e : ends)
                if (e.first == it.uid) {
                    KESTUSER *u = nullptr;
                    follows = KESTUserGetByUid(e.first, &u) == 0 && u != nullptr && e.second.second == u->szName;
                    KESTUserFree(u);
                }
            if (!follows) it.newName = it.oldName;
        }
        if (BatchWrite(rec)) BatchFinish(&rec, nullptr);
    }
}

bool kuserset::BatchStands()
{
    return access(kBatchPath, F_OK) == 0;
}

bool kuserset::BatchSettleAlone()
{
    kacct::ErrKeep keep;
    if (KLIBCFileLock(0x76, 5) != 0) {
        syslog(LOG_ERR, "%s:%d rename batch left: the account locks cannot be taken. kesterr=0x%04X", KLIB_SRC,
               __LINE__, KLIBCErrGet());
        return false;
    }
    BatchSettle();
    KLIBCFileUnlock(0x70);
    return true;
}

void kuserset::BatchDrop()
{
    if (unlink(kBatchPath) == 0) kacct::SyncDir("/usr/kest/etc/private");
}

int kuserset::BatchReserved(const char *szKey)
{
    BatchRecord rec;
    const int r = BatchRead(&rec);
    if (r <= 0) return r;
    char key[492];
    bool given = false, taken = false;
    for (const BatchItem &it : rec.items) {
        if (KLIBCUnicodeUTF8StrUpper(it.oldName.c_str(), key, sizeof key) >= 0 && std::string_view(key) == szKey)
            given = true;
        if (KLIBCUnicodeUTF8StrUpper(it.newName.c_str(), key, sizeof key) >= 0 && std::string_view(key) == szKey)
            taken = true;
    }
    return given && !taken ? 1 : 0;
}
