#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "account_internal.h"
#include "kest/err.h"
#include "kest/file_lock.h"
#include "kest/user.h"
#include "kest/win.h"
#include "kestcore/bdb_list.h"
#include "kestcore/file_rewrite.h"
#include "user_internal.h"

namespace {

// A stored value as one line; a line break inside would add lines.
bool DumpLine(FILE *fp, const char *v, size_t cb)
{
    size_t n = strnlen(v, cb);
    if (std::memchr(v, '\n', n) != nullptr || std::memchr(v, '\r', n) != nullptr) {
        KLIB_ERR(ERR_BAD_FORMAT);
        return false;
    }
    if (std::fwrite(v, 1, n, fp) != n || std::fputc('\n', fp) == EOF) {
        KLIB_ERR(ERR_WRITE_FAILED);
        return false;
    }
    return true;
}

// Calls fn(key, value, cbValue) for each record of the tree in key order
// (metadata records skipped), the read buffers reused; false when a read
// fails or fn says so. fList: a tree of list records, read without their
// free gaps (and holding no secret).
template <class Fn> bool TreeEach(KLIBBDB *pTree, Fn fn, bool fList = false)
{
    if (KLIBCBdbCursorSetType(pTree, KLIBBDB_CURSOR_FIRST) != 0) {
        syslog(LOG_ERR, "%s:%d KLIBCBdbCursorSetType() failed, kesterr=0x%04X", KLIB_SRC, __LINE__, KLIBCErrGet());
        return false;
    }
    char *k = nullptr, *v = nullptr;
    size_t ck = 0, cv = 0;
    bool ok = true;
    for (;;) {
        if ((fList ? kbdb::ListCursorGet(pTree, &k, &ck, &v, &cv) : KLIBCBdbCursorGet(pTree, 1, &k, &ck, &v, &cv)) !=
            0) {
            ok = KLIBCErrGet() == ERR_DB_END;
            if (!ok)
                syslog(LOG_ERR, "%s:%d KLIBCBdbCursorGet() failed! kesterr=0x%04X", KLIB_SRC, __LINE__,
                       KLIBCErrGet());
            break;
        }
        const bool more = fn(std::string_view(k, strnlen(k, ck)), v, cv);
        if (!fList) explicit_bzero(v, cv);  // hashes: the next read may move the buffer
        if (!more) {
            ok = false;
            break;
        }
        if (KLIBCBdbCursorSetType(pTree, KLIBBDB_CURSOR_NEXT) != 0) {
            syslog(LOG_ERR, "%s:%d KLIBCBdbCursorSetType() failed. kesterr=0x%04X", KLIB_SRC, __LINE__,
                   KLIBCErrGet());
            ok = false;
            break;
        }
    }
    KLIBCBdbFree(k);
    KLIBCBdbFree(v);
    return ok;
}

// The four stored lines of each local user, kept in blocks that never move
// (so nothing is copied as they fill) and are wiped when they go: shadow and
// smbpasswd lines hold hashes.
class UserLines {
public:
    // The keys in uid order (a name under two uids comes twice).
    explicit UserLines(std::vector<std::string> keys) : keys_(std::move(keys))
    {
        index_.Build(keys_.size(), [this](size_t i) { return std::string_view(keys_[i]); });
        slotOf_.resize(keys_.size());
        for (size_t i = 0; i < keys_.size(); ++i) slotOf_[i] = Find(keys_[i]);
        at_.assign(keys_.size() * 4, std::string_view());
    }
    UserLines(const UserLines &) = delete;
    UserLines &operator=(const UserLines &) = delete;
    ~UserLines()
    {
        for (Block &b : blocks_) explicit_bzero(b.data.get(), b.used);
    }

    const std::vector<std::string> &Keys() const { return keys_; }
    // The slot of the i-th key in uid order.
    long SlotOf(size_t i) const { return slotOf_[i]; }
    // The slot of a key (its first place in uid order), or -1.
    long Find(std::string_view key) const
    {
        return index_.Find(key, [this](size_t i) { return std::string_view(keys_[i]); });
    }
    void Store(long slot, int tree, const char *v, size_t cb)
    {
        const size_t n = strnlen(v, cb);
        if (blocks_.empty() || blocks_.back().size - blocks_.back().used < n + 1) {
            const size_t size = n + 1 > kBlock ? n + 1 : kBlock;
            blocks_.push_back({std::make_unique_for_overwrite<char[]>(size), size, 0});
        }
        Block &b = blocks_.back();
        char *at = b.data.get() + b.used;
        std::memcpy(at, v, n);
        b.used += n + 1;  // at least one byte, so that an empty line is told from none
        at_[size_t(slot) * 4 + size_t(tree)] = std::string_view(at, n);
    }
    // The line of a key's slot, false when the tree has none.
    bool Line(long slot, int tree, std::string_view *pLine) const
    {
        const std::string_view &s = at_[size_t(slot) * 4 + size_t(tree)];
        if (s.data() != nullptr) *pLine = s;
        return s.data() != nullptr;
    }

private:
    static constexpr size_t kBlock = 64 * 1024;
    struct Block {
        std::unique_ptr<char[]> data;
        size_t size, used;
    };
    std::vector<std::string> keys_;
    kacct::KeyIndex index_;
    std::vector<long> slotOf_;
    std::vector<std::string_view> at_;  // a null view: no line
    std::vector<Block> blocks_;
};

// The database key of a local user's line (the builds' reading of it), else
// a line no entry holds.
bool UserKey(std::string_view name, std::string *key)
{
    if (name.find_first_of("\\@") != std::string_view::npos) return false;
    // ASCII names (nearly all) upper-case letter for letter, as the builds' upper-casing does.
    if (std::all_of(name.begin(), name.end(), [](char c) { return (unsigned char)c < 0x80 && c != '\0'; })) {
        key->assign(name);
        for (char &c : *key)
            if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        return name.size() < 492;
    }
    const std::string n(name);
    return kacct::UpperKey(n.c_str(), key);
}

kacct::CarriedLines::Kind CarryEntry(std::string_view name, std::string *key, std::string_view *pName)
{
    *pName = name;
    return UserKey(name, key) ? kacct::CarriedLines::kEntry : kacct::CarriedLines::kOther;
}

kacct::CarriedLines::Kind CarryPasswdKind(std::string_view line, std::string *key, std::string_view *pName)
{
    std::string_view name, uidText;
    uint32_t uid;
    if (line.empty() || line[0] == '#' || !kacct::PasswdLineSplit(kacct::LineCut(line), &name, &uidText) ||
        !kacct::IdParse(uidText, &uid))
        return kacct::CarriedLines::kOther;
    return CarryEntry(name, key, pName);
}

// shadow, kestuser.conf and smbpasswd: keyed by the first field; the dump
// writes kestuser.conf's two header lines itself.
kacct::CarriedLines::Kind CarryKeyedKind(std::string_view line, std::string *key, std::string_view *pName)
{
    static constexpr std::string_view kIndex = "#$_@UID__INDEX@_$",
                                      kFormat = "# record user misc, format \"user_name:user_privilege:user_mail\"";
    const std::string_view cut = kacct::LineCut(line);
    if (cut.substr(0, kIndex.size()) == kIndex || cut == kFormat) return kacct::CarriedLines::kDrop;
    std::string_view name;
    if (cut.empty() || cut[0] == '#' || !kacct::KeyedLineSplit(cut, &name)) return kacct::CarriedLines::kOther;
    return CarryEntry(name, key, pName);
}

// passwd, shadow, kestuser.conf and smbpasswd lines in uid order.
bool DumpUsers(KESTUSERDB *pDb, kfile::FileRewrite *rw)
{
    std::vector<std::string> keys;
    if (!TreeEach(pDb->pPWDUID, [&](std::string_view, const char *v, size_t cv) {
            std::string name(v, strnlen(v, cv));
            if (UserTypeByName(name.c_str()) == KEST_USER_TYPE_LOCAL) keys.push_back(std::move(name));
            return true;
        }))
        return false;
    UserLines lines(std::move(keys));
    // Each tree is read once in key order, each page once, rather than
    // searched once per user (a page read per user and tree). The name tree
    // also holds the domain and LDAP users: when they outnumber the local
    // ones its walk stops, and the local users not reached are searched.
    KLIBBDB *const trees[4] = {pDb->pPWDName, pDb->pPWDShadow, pDb->pPWDKestser, pDb->pPWDSMB};
    const size_t othersMax = 2 * lines.Keys().size() + 64;
    // The local slots in the name tree's key order, and each slot's place
    // there. The other three trees have the same keys in the same order: their
    // next key is mostly the next of this list (one compare, no index search);
    // any other key is searched, and the list taken up again after it.
    std::vector<long> order, placeOf(lines.Keys().size(), -1);
    order.reserve(lines.Keys().size());
    for (int t = 0; t < 4; ++t) {
        size_t others = 0, next = 0;
        bool stopped = false;
        if (!TreeEach(trees[t], [&](std::string_view k, const char *v, size_t cv) {
                long slot;
                if (t > 0 && next < order.size() && lines.Keys()[size_t(order[next])] == k) {
                    slot = order[next++];
                } else {
                    slot = lines.Find(k);
                    if (t == 0 && slot >= 0 && placeOf[size_t(slot)] < 0) {
                        placeOf[size_t(slot)] = long(order.size());
                        order.push_back(slot);
                    } else if (t > 0 && slot >= 0 && placeOf[size_t(slot)] >= 0) {
                        next = size_t(placeOf[size_t(slot)]) + 1;
                    }
                }
                if (slot >= 0)
                    lines.Store(slot, t, v, cv);
                else if (++others > othersMax)
                    stopped = true;
                return !stopped;
            }) &&
            !stopped)
            return false;
        if (!stopped) continue;
        char *v = nullptr;
        size_t cv = 0;
        std::string_view line;
        for (size_t i = 0; i < lines.Keys().size(); ++i) {
            const std::string &key = lines.Keys()[i];
            const long slot = lines.SlotOf(i);
            if (lines.Line(slot, t, &line) || KLIBCBdbGet(trees[t], key.c_str(), key.size() + 1, &v, &cv) != 0)
                continue;
            lines.Store(slot, t, v, cv);
            explicit_bzero(v, cv);
        }
        KLIBCBdbFree(v);
    }

    // The lines of the files that no entry holds go back in their place.
    kacct::GoneNames gone;
    if (!gone.Load(pDb->pPWDName, UserKey)) return false;
    kacct::CarriedLines carry[4];
    for (int t = 0; t < 4; ++t) {
        std::string held;  // a line the tree holds and the dump does not write
        auto entry = [&](std::string_view key, std::string_view *pName) {
            std::string_view line;
            const long slot = lines.Find(key);
            if (slot >= 0 && lines.Line(slot, t, &line)) {
                *pName = line.substr(0, line.find(':'));
                return 1;
            }
            char *v = nullptr;
            size_t cv = 0;
            const std::string k(key);
            const bool found = KLIBCBdbGet(trees[t], k.c_str(), k.size() + 1, &v, &cv) == 0;
            if (found) held.assign(v, strnlen(v, cv));
            if (found) explicit_bzero(v, cv);
            KLIBCBdbFree(v);
            if (!found) return -1;
            *pName = std::string_view(held).substr(0, held.find(':'));
            return 0;
        };
        if (!carry[t].Load(kuser::kDumpFiles[t].target, t == 0 ? CarryPasswdKind : CarryKeyedKind, entry, gone) ||
            !carry[t].PutHead(rw[t].Out()))
            return false;
    }
    static const char *const kMissing[2] = {"%s:%d KLIBCBdbGet(pUserDb->pPWDName) [%s] failed. kesterr=0x%04X",
                                            "%s:%d KLIBCBdbGet(pUserDb->pPWDShadow) [%s] failed. kesterr=0x%04X"};
    // A name under two uids (its stale uid record) is written once, at its first uid.
    std::vector<bool> done(lines.Keys().size(), false);
    for (size_t i = 0; i < lines.Keys().size(); ++i) {
        const std::string &key = lines.Keys()[i];
        const long slot = lines.SlotOf(i);
        if (done[size_t(slot)]) continue;
        done[size_t(slot)] = true;
        for (int t = 0; t < 4; ++t) {
            std::string_view line;
            if (!lines.Line(slot, t, &line)) {
                if (t < 2) syslog(LOG_ERR, kMissing[t], KLIB_SRC, __LINE__, key.c_str(), ERR_NOT_FOUND);
                continue;
            }
            FILE *fp = rw[t].Out();
            if (!DumpLine(fp, line.data(), line.size()) || !carry[t].PutAfter(fp, key))
                return false;
        }
    }
    for (int t = 0; t < 4; ++t)
        if (!carry[t].PutRest(rw[t].Out())) return false;
    return true;
}

// The privilege file; a domain user of another domain than ours is left out.
bool DumpPrivileges(KESTUSERDB *pDb, FILE *fp)
{
    // Only a domain user's record depends on the domain: the smb.conf read
    // waits for the first one (most databases hold none).
    char workgroup[128];
    int inDomain = -1;
    auto domainAsked = [&] {
        char name[128];
        int fDomain = 0;
        inDomain = WINIQuery1(name, sizeof name, &fDomain, nullptr) == 0 && fDomain &&
                   KESTWinWorkgroupGet(workgroup, sizeof workgroup) == 0;
        return inDomain == 1;
    };
    return TreeEach(pDb->pPWDAppPriv, [&](std::string_view key, const char *v, size_t cv) {
        KLIBSZLIST *list = KLIBCListDBUnpack(v, cv);
        size_t bs = key.find('\\');
        bool skip = bs != std::string_view::npos && (inDomain < 0 ? domainAsked() : inDomain == 1) &&
                    key.substr(0, bs) != workgroup;
        bool ok = list != nullptr && (skip || KLIBUserPrivilegeDumpFp(fp, std::string(key).c_str(), list) == 0);
        KLIBCSzListFree(list);
        return ok;
    }, true);
}

int DumpLocked(KESTUSERDB *pDb)
{
    // A killed dump's sealed files first: they are newer than the targets.
    if (!kuser::DumpFinish()) return -1;
    kfile::FileRewrite rw[5];
    for (int i = 0; i < 5; ++i)
        if (uint32_t e = rw[i].BeginFixed(kuser::kDumpFiles[i].target, kuser::kDumpFiles[i].tmp,
                                          kuser::kDumpFiles[i].fPrivate)) {
            syslog(LOG_ERR, "%s:%d fail to open file[%s]", KLIB_SRC, __LINE__, kuser::kDumpFiles[i].tmp);
            KLIB_ERR(e == ERR_OUT_OF_MEMORY ? e : ERR_OPEN_FAILED);
            return -1;
        }
    uint32_t current = 0;
    char *v = nullptr;
    size_t cb = 0;
    if (KLIBCBdbGet(pDb->pPWDUID, "#CURRENT_UID", 12, &v, &cb) == 0 && cb >= 4)
        std::memcpy(&current, v, 4);
    else
        syslog(LOG_ERR, "%s:%d KLIBCBdbGet() failed, kesterr=0x%04X", KLIB_SRC, __LINE__, KLIBCErrGet());
    KLIBCBdbFree(v);
    if (std::fprintf(rw[2].Out(), "#$%s$%d$\n", "_@UID__INDEX@_", int(current)) < 0 ||
        std::fprintf(rw[2].Out(), "%s\n", "# record user misc, format \"user_name:user_privilege:user_mail\"") < 0) {
        KLIB_ERR(ERR_WRITE_FAILED);
        return -1;
    }
    if (!DumpUsers(pDb, rw) || !DumpPrivileges(pDb, rw[4].Out())) return -1;
    // All five on disk before the first one replaces its target.
    for (kfile::FileRewrite &r : rw)
        if (uint32_t e = r.Seal()) {
            syslog(LOG_ERR, "%s:%d fflush failed!! errno=%d/%m", KLIB_SRC, __LINE__, errno);
            KLIB_ERR(e);
            return -1;
        }
    // What each target is now goes with the mark: a kill from here on is
    // finished over targets still so, never over a later edit.
    const std::vector<kacct::DumpPair> pairs = kuser::DumpPairs();
    if (!kacct::DumpMarkWrite(kuser::kDumpCommit, pairs.data(), pairs.size())) return -1;
    for (int i : kuser::kDumpRenameOrder)
        if (rw[i].RenameSealed() != 0) {
            syslog(LOG_WARNING, "%s:%d rename %s file failed!", KLIB_SRC, __LINE__, kuser::kDumpFiles[i].tmp);
            // The files already renamed go back: the five change together or not at all.
            kacct::DumpMarkTakeBack(KLIB_SRC, kuser::kDumpCommit, pairs.data(), pairs.size());
            KLIB_ERR(ERR_RENAME_FAILED);
            return -1;
        }
    kacct::DumpMarkDone(kuser::kDumpCommit, pairs.data(), pairs.size());
    return 0;
}

} // namespace

std::vector<kacct::DumpPair> kuser::DumpPairs()
{
    std::vector<kacct::DumpPair> pairs;
    for (int i : kDumpRenameOrder) pairs.push_back({kDumpFiles[i].tmp, kDumpFiles[i].target});
    return pairs;
}

bool kuser::DumpFinish()
{
    const std::vector<kacct::DumpPair> pairs = DumpPairs();
    return kacct::DumpMarkSettle(KLIB_SRC, kDumpCommit, pairs.data(), pairs.size());
}

int KESTUserDBDump(KESTUSERDB *pDb)
{
    if (!kuser::AllOpen(pDb)) return -1;
    // A database marked stale may miss a change: the next open rebuilds it.
    if (kacct::MarkedStale(pDb->pPWDName)) return -1;
    if (KLIBCFileLock(0x16, 5) != 0) {
        KLIB_ERR(ERR_LOCK_FAILED);
        return -1;
    }
    int r = -1;
    try {
        r = DumpLocked(pDb);
    } catch (const std::bad_alloc &) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
    }
    // Every file is written: the removed names have no line left to drop.
    if (r == 0) kacct::GoneNames::Clear(pDb->pPWDName);
    if (r == 0 && UserDbConfSyncTimeSet(pDb) != 0) {
        syslog(LOG_ERR, "%s:%d UserDbConfSyncTimeSet() failed! kesterr=0x%04X", KLIB_SRC, __LINE__, KLIBCErrGet());
        r = -1;
    }
    if (r != 0) {
        unsigned code = KLIBCErrGet();
        const char *file = KLIBCErrGetFile();
        int line = KLIBCErrGetLine();
        KLIBCBdbConfSyncTimeSet(pDb->pPWDName, 0);
        KLIBCErrSet(code, file, line);
    }
    KLIBCFileUnlock(0x10);
    return r;
}
