#include <syslog.h>

#include <cstring>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "kestcore/file_lines.h"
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

// A line ending in a backslash (blanks after it allowed) goes on in the next: the
// SMB server reads them as one, without the backslash and without the next
// line's leading blanks. *pCut: where the backslash stands.
bool Continued(std::string_view line, size_t *pCut)
{
    const size_t e = line.find_last_not_of(" \t\r\n");
    if (e == std::string_view::npos || line[e] != '\\' || kfile::IsComment(line)) return false;
    *pCut = e;
    return true;
}

// The lines of [global] as the SMB server reads them: each a logical line,
// with the file's lines it stands on.
struct Logical {
    std::string text;
    std::vector<std::string> lines;
    bool continued = false;
};

// Reads the logical lines of the section that starts after the header the
// reader just gave: until the next header. False on a memory failure.
bool ReadLogical(kfile::LineReader *in, std::vector<Logical> *pOut, std::string *pNext)
{
    std::string_view line;
    pNext->clear();
    while (in->Next(&line)) {
        if (!line.empty() && line[0] == '[') {
            pNext->assign(line);
            return true;
        }
        Logical l;
        l.lines.emplace_back(line);
        size_t cut;
        if (!Continued(line, &cut)) {
            l.text.assign(line);
        } else {
            l.continued = true;
            l.text.assign(line.substr(0, cut));
            while (Continued(l.lines.back(), &cut) && in->Next(&line)) {
                l.lines.emplace_back(line);
                std::string_view more = line.substr(std::min(line.find_first_not_of(" \t"), line.size()));
                l.text.append(Continued(more, &cut) ? more.substr(0, cut) : more);
            }
        }
        pOut->push_back(std::move(l));
    }
    return !in->OutOfMemory();
}

// The key of a logical line as the section reader splits it ("" for none).
std::string KeyOf(const std::string &text, bool *oom)
{
    KLIBSZHASH *one = KLIBCSzHashAlloc(4);
    KLIBSZLIST *pair = KLIBCSzListAlloc(64);
    kfile::Buf copy;
    std::string key;
    if (one == nullptr || pair == nullptr || !kfile::StorePair(text, &copy, &pair, &one, oom)) {
        *oom = true;
    } else {
        KLIBSZLIST *keys = KLIBCSzListAlloc(4);
        if (keys != nullptr && KLIBCSzHashEnumKey(one, &keys) > 0) key = keys->items[0];
        KLIBCSzListFree(keys);
    }
    KLIBCSzListFree(pair);
    KLIBCSzHashFree(one);
    return key;
}

// [global] read into the hash as the SMB server reads it; the keys of the
// lines that go on in the next into *pContinued. -1 with the error record,
// 0 without the section, else 1.
int ReadGlobal(KLIBSZHASH **ppHash, std::set<std::string> *pContinued)
{
    kfile::LineReader in;
    if (!in.Open(SZF_WIN_SMB_CONF)) {
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    std::string_view line;
    while (in.Next(&line))
        if (kfile::MatchSection(line, "global")) break;
    if (in.OutOfMemory()) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    if (!kfile::MatchSection(line, "global")) return 0;
    std::vector<Logical> all;
    std::string next;
    bool oom = !ReadLogical(&in, &all, &next);
    KLIBSZLIST *pair = KLIBCSzListAlloc(512);
    kfile::Buf copy;
    oom = oom || pair == nullptr;
    for (const Logical &l : all) {
        if (oom || !kfile::StorePair(l.text, &copy, &pair, ppHash, &oom)) {
            oom = true;
            break;
        }
        if (l.continued) pContinued->insert(KeyOf(l.text, &oom));
    }
    KLIBCSzListFree(pair);
    if (oom) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    return 1;
}

// [global] written: the pairs of the hash, then its comments and the
// continued lines of the keys in verbatim, as they stand; every other
// section as it stands. 1, 0 without the section, -1.
int WriteGlobal(const KLIBSZHASH *hash, const std::set<std::string> &verbatim)
{
    kfile::FileRewrite rw;
    if (uint32_t e = rw.Start(SZF_WIN_SMB_CONF)) {
        KLIB_ERR(e);
        return -1;
    }
    FILE *out = rw.Out();
    kfile::LineReader in(rw.Source());
    std::string_view line;
    bool found = false, ok = true, oom = false;
    while (ok && in.Next(&line)) {
        if (found || !kfile::MatchSection(line, "global")) {
            ok = kfile::Put(out, line);
            continue;
        }
        found = true;
        if (KLIBCSzHash2File(out, "global", hash, "\t%s=%s\n") != 0) return -1;
        std::vector<Logical> all;
        std::string next;
        ok = ReadLogical(&in, &all, &next);
        for (const Logical &l : all) {
            const bool keep = kfile::IsComment(l.lines[0]) || (l.continued && verbatim.count(KeyOf(l.text, &oom)) != 0);
            for (const std::string &one : l.lines)
                if (ok && keep) ok = kfile::Put(out, one);
        }
        if (ok) ok = kfile::Put(out, next);
    }
    if (oom) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    if (uint32_t e = rw.Finish(in, ok, ERR_READ_FAILED, found)) {
        KLIB_ERR(e);
        return e == ERR_NOT_FOUND ? 0 : -1;
    }
    return 1;
}

// The join's keys of a [global] read into the hash.
void JoinKeysOf(const KLIBSZHASH *hash, kwin::GlobalKeys *pKeys)
{
    pKeys->clear();
    for (const char *key : kwin::kJoinGlobalKeys) {
        const char *v = hash != nullptr ? KLIBCSzHashGetValue(hash, key) : nullptr;
        (*pKeys)[key] = v != nullptr ? std::optional<std::string>(v) : std::nullopt;
    }
}

int ModifyGlobal(const KESTWINJOIN &join, int fAds, int fSign, kwin::JoinWrite *pWrite)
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
    std::set<std::string> continued;
    if (ReadGlobal(&hash, &continued) < 0) {
        syslog(LOG_ERR, "(%d) KLIBCFileGetSection failed [%X]!!", __LINE__, KLIBCErrGet());
        return -1;
    }
    WINITrimMarkElements(hash);
    // The join's keys as this write finds them, read under the same lock hold.
    kwin::GlobalKeys prior;
    if (pWrite != nullptr) JoinKeysOf(hash, &prior);
    bool ok = true;
    // A continued line holds a value the section writer cannot write back:
    // it stays as it stands unless the join sets or drops its key.
    std::set<std::string> ours;
    auto set = [&](const char *key, const char *value) {
        ours.insert(key);
        ok = ok && KLIBCSzHashSetValue(&hash, key, value) >= 0;
    };
    auto drop = [&](const char *key) {
        ours.insert(key);
        KLIBCSzHashRemoveKey(hash, key);
    };
    if (join.mode != 0) {
        set("realm", fAds ? join.szRealm : "*");
        set("security", fAds ? "ads" : "domain");
    } else if (fDomain) {
        const char *security = KLIBCSzHashGetValue(hash, "security");
        if (security != nullptr && strcmp(security, "ads") == 0) set("realm", "*");
        set("security", "user");
        drop("password server");
    }
    if (fSign == 1)
        set("client ldap sasl wrapping", "sign");
    else
        drop("client ldap sasl wrapping");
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
    std::set<std::string> verbatim;
    for (const std::string &key : continued)
        if (ours.count(key) == 0) {
            verbatim.insert(key);
            KLIBCSzHashRemoveKey(hash, key.c_str());
        }
    // The keys as this write leaves them, recorded before it is made.
    kwin::JoinWrite next;
    if (pWrite != nullptr) {
        next.before = pWrite->before;
        next.written = pWrite->written;
        kwin::GlobalKeys now;
        JoinKeysOf(hash, &now);
        for (const std::string &key : ours) {
            if (prior.count(key) == 0) continue;  // not a join key
            next.before.emplace(key, prior[key]);  // the first write's
            next.written[key] = now[key];
        }
        if (pWrite->record && !pWrite->record(next)) {
            syslog(LOG_ERR, "%s(%d) the join's record cannot be written", __func__, __LINE__);
            return -1;
        }
    }
    int r = WriteGlobal(hash, verbatim);
    if (r < 0) {
        syslog(LOG_ERR, "(%d) KLIBCFileSetSection failed [%X]!!", __LINE__, KLIBCErrGet());
        return -1;
    }
    if (r == 0) {
        syslog(LOG_ERR, "(%d) KLIBCFileSetSection error [no glbal section]!!", __LINE__);
        return -1;
    }
    if (pWrite != nullptr) {
        pWrite->before = std::move(next.before);
        pWrite->written = std::move(next.written);
    }
    return 0;
}

struct SmbLocked {
    bool held = KLIBCFileLock(kSmbLock, 10) == 0;
    ~SmbLocked()
    {
        if (held) KLIBCFileUnlock(kSmbUnlock);
    }
};

} // namespace

int kwin::JoinKeysTakeBack(const JoinWrite &w)
{
    if (w.before.empty()) return 0;  // the join wrote none of its keys
    SmbLocked lock;
    if (!lock.held) {
        KLIB_ERR(ERR_LOCK_FAILED);
        return -1;
    }
    try {
        KLIBSZHASH *hash = KLIBCSzHashAlloc(1024);
        if (hash == nullptr) {
            KLIB_ERR(ERR_OUT_OF_MEMORY);
            return -1;
        }
        struct HashFree {
            KLIBSZHASH **pp;
            ~HashFree() { KLIBCSzHashFree(*pp); }
        } freeHash{&hash};
        std::set<std::string> continued;
        int r = ReadGlobal(&hash, &continued);
        if (r <= 0) return r < 0 ? -1 : 0;  // no [global]: nothing of the join's is left
        WINITrimMarkElements(hash);
        GlobalKeys now;
        JoinKeysOf(hash, &now);
        std::set<std::string> ours;
        for (const auto &[key, was] : w.before) {
            auto left = w.written.find(key);
            // Changed by the join and not since: back; else another writer's.
            if (left == w.written.end() || left->second == was || now[key] != left->second) continue;
            ours.insert(key);
            if (!was) {
                KLIBCSzHashRemoveKey(hash, key.c_str());
            } else if (KLIBCSzHashSetValue(&hash, key.c_str(), was->c_str()) < 0) {
                KLIB_ERR(ERR_OUT_OF_MEMORY);
                return -1;
            }
        }
        if (ours.empty()) return 0;
        std::set<std::string> verbatim;
        for (const std::string &key : continued)
            if (ours.count(key) == 0) {
                verbatim.insert(key);
                KLIBCSzHashRemoveKey(hash, key.c_str());
            }
        return WriteGlobal(hash, verbatim) < 0 ? -1 : 0;
    } catch (const std::bad_alloc &) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
}

int ErrWINISmbConfModify1(const KESTWINJOIN *pJoin, int fAds, int fSign)
{
    return kwin::SmbConfModify(pJoin, fAds, fSign, nullptr);
}

int kwin::SmbConfModify(const KESTWINJOIN *pJoin, int fAds, int fSign, JoinWrite *pWrite)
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
    int r = -1;
    try {
        r = ModifyGlobal(*pJoin, fAds, fSign, pWrite);
    } catch (const std::bad_alloc &) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
    }
    KLIBCFileUnlock(kSmbUnlock);
    return r;
}
