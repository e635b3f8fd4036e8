#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "account_internal.h"
#include "group_internal.h"
#include "kest/err.h"
#include "kest/group.h"
#include "kestcore/file_rewrite.h"

namespace {

// A tree's records (metadata skipped) read in one walk, its texts in one
// buffer, looked up by key: a get per group would descend the tree again for
// every line.
struct TreeText {
    struct Span {
        size_t key, cbKey, val, cbVal;
    };
    std::string text;
    std::vector<Span> spans;
    kacct::KeyIndex index;

    std::string_view Key(size_t i) const { return std::string_view(text).substr(spans[i].key, spans[i].cbKey); }
    std::string_view Value(size_t i) const { return std::string_view(text).substr(spans[i].val, spans[i].cbVal); }
    long Find(std::string_view key) const { return index.Find(key, [this](size_t j) { return Key(j); }); }
};

// fn(key, value) for each record whose key is a whole text; false when the
// walk fails.
template <class Fn> bool TreeWalk(KLIBBDB *pTree, Fn fn)
{
    if (KLIBCBdbCursorSetType(pTree, KLIBBDB_CURSOR_FIRST) != 0) return false;
    char *k = nullptr, *v = nullptr;
    size_t ck = 0, cv = 0;
    bool ok = true;
    for (;;) {
        if (KLIBCBdbCursorGet(pTree, 1, &k, &ck, &v, &cv) != 0) {
            ok = KLIBCErrGet() == ERR_DB_END;
            break;
        }
        // Only a key that is a whole text answers a get of that text.
        const size_t nk = strnlen(k, ck);
        if (nk + 1 == ck) fn(std::string_view(k, nk), std::string_view(v, strnlen(v, cv)));
        if (KLIBCBdbCursorSetType(pTree, KLIBBDB_CURSOR_NEXT) != 0) {
            ok = false;
            break;
        }
    }
    KLIBCBdbFree(k);
    KLIBCBdbFree(v);
    return ok;
}

bool TreeLoad(KLIBBDB *pTree, TreeText *pOut)
{
    if (!TreeWalk(pTree, [pOut](std::string_view k, std::string_view v) {
            pOut->spans.push_back({pOut->text.size(), k.size(), pOut->text.size() + k.size(), v.size()});
            pOut->text.append(k).append(v);
        }))
        return false;
    pOut->index.Build(pOut->spans.size(), [pOut](size_t j) { return pOut->Key(j); });
    return true;
}

// The description of each name record (by its place in names), -1 for none.
// Both trees are keyed by the group name, in one order: a description's key is
// met walking the names forward, and searched only when it is not.
bool DescsJoin(KLIBBDB *pTree, const TreeText &names, TreeText *pDescs, std::vector<long> *pOf)
{
    pOf->assign(names.spans.size(), -1);
    size_t at = 0;
    return TreeWalk(pTree, [&](std::string_view k, std::string_view v) {
        while (at < names.spans.size() && names.Key(at) < k) ++at;
        const long i = at < names.spans.size() && names.Key(at) == k ? long(at) : names.Find(k);
        if (i < 0) return;
        (*pOf)[size_t(i)] = long(pDescs->spans.size());
        pDescs->spans.push_back({pDescs->text.size(), k.size(), pDescs->text.size() + k.size(), v.size()});
        pDescs->text.append(k).append(v);
    });
}

// A value as one line; a line break inside would add lines.
bool GroupDumpValue(FILE *fp, std::string_view v)
{
    if (kfile::HasLineBreak(v)) {
        KLIB_ERR(ERR_BAD_FORMAT);
        return false;
    }
    if (std::fwrite(v.data(), 1, v.size(), fp) != v.size() || std::fputc('\n', fp) == EOF) {
        KLIB_ERR(errno == ENOSPC ? ERR_NO_SPACE : ERR_WRITE_FAILED);
        return false;
    }
    return true;
}

// The name-tree key of a local group's name.
bool GroupKey(std::string_view name, std::string *key)
{
    const std::string n(name);
    return UserTypeByName(n.c_str()) == KEST_USER_TYPE_LOCAL && kacct::UpperKey(n.c_str(), key, 129);
}

// The key of a local group's line of /etc/group (as the build reads it);
// the index line is the dump's own.
kacct::CarriedLines::Kind GroupCarryKind(std::string_view line, std::string *key, std::string_view *pName)
{
    line = kacct::LineCut(line);
    if (line.substr(0, 2) == "#$" && line.substr(2, std::strlen(kgroup::kIndexTag)) == kgroup::kIndexTag)
        return kacct::CarriedLines::kDrop;
    std::string_view name, idText, head;
    uint32_t gid;
    if (line.empty() || line[0] == '#' || !kgroup::GroupLineSplit(line, &name, &idText, &head) ||
        !kacct::IdParse(idText, &gid))
        return kacct::CarriedLines::kOther;
    *pName = name;
    return GroupKey(name, key) ? kacct::CarriedLines::kEntry : kacct::CarriedLines::kOther;
}

// The key of a line of /etc/group_desc.
kacct::CarriedLines::Kind DescCarryKind(std::string_view line, std::string *key, std::string_view *pName)
{
    line = kacct::LineCut(line);
    std::string_view name;
    if (line.empty() || line[0] == '#' || !kacct::KeyedLineSplit(line, &name) ||
        !kacct::UpperKey(std::string(name).c_str(), key, 128))
        return kacct::CarriedLines::kOther;
    *pName = name;
    return kacct::CarriedLines::kEntry;
}

// The index line, then each local group of the id tree (ascending id, groups
// of one id in stored order) with its description.
bool GroupDumpLines(KESTGROUPDB *pDb, FILE *fpGroup, FILE *fpDesc)
{
    char *v = nullptr;
    size_t cb = 0;
    uint32_t current = 0;
    bool ok = KLIBCBdbGet(pDb->pGRPGID, "#CURRENT_GID", 12, &v, &cb) == 0;
    if (ok && cb != 4) KLIB_ERR(ERR_BAD_FORMAT);
    ok = ok && cb == 4;
    if (ok) std::memcpy(&current, v, 4);  // host order
    KLIBCBdbFree(v);
    if (!ok) return false;
    if (std::fprintf(fpGroup, "#$%s$%d$\n", kgroup::kIndexTag, int32_t(current)) < 0) {
        KLIB_ERR(ERR_WRITE_FAILED);
        return false;
    }
    TreeText names, descs;
    std::vector<long> descOf;
    if (!TreeLoad(pDb->pGRPName, &names) || !DescsJoin(pDb->pGRPDesc, names, &descs, &descOf)) return false;
    kacct::GoneNames gone;
    if (!gone.Load(pDb->pGRPName, GroupKey)) return false;
    // The local groups in id order, each once (a name under two ids keeps a
    // stale id record: it is written at its first id).
    std::vector<size_t> order;
    std::vector<bool> written(names.spans.size(), false);
    if (KLIBCBdbCursorSetType(pDb->pGRPGID, KLIBBDB_CURSOR_FIRST) != 0) return false;
    char *k = nullptr;
    size_t ck = 0;
    v = nullptr;
    cb = 0;
    kacct::WalkBuffers release{&k, &v};
    for (;;) {
        if (KLIBCBdbCursorGet(pDb->pGRPGID, 1, &k, &ck, &v, &cb) != 0) {
            if (KLIBCErrGet() != ERR_DB_END) return false;
            break;
        }
        const std::string_view name(v, strnlen(v, cb));
        if (UserTypeByName(v) == KEST_USER_TYPE_LOCAL) {
            const long i = names.Find(name);
            // An id record without its group: a name on two ids keeps the one
            // of its other line when the library removes the name. Nothing to write.
            if (i < 0) {
                syslog(LOG_ERR, "%s:%d KLIBCSzHashGetValue(%s) failed", KLIB_SRC, __LINE__, v);
            } else {
                if (!written[size_t(i)]) order.push_back(size_t(i));
                written[size_t(i)] = true;
            }
        }
        if (KLIBCBdbCursorSetType(pDb->pGRPGID, KLIBBDB_CURSOR_NEXT) != 0) return false;
    }
    // The lines of the files that no group holds (comments, other lines of a
    // name) go back in their place.
    kacct::CarriedLines carry[2];
    auto firstField = [](std::string_view v) { return v.substr(0, v.find(':')); };
    auto groupEntry = [&](std::string_view key, std::string_view *pName) {
        const long i = names.Find(key);
        if (i < 0) return -1;
        *pName = firstField(names.Value(size_t(i)));
        return written[size_t(i)] ? 1 : 0;
    };
    std::string held;  // a description the tree holds without its group
    auto descEntry = [&](std::string_view key, std::string_view *pName) {
        const long i = names.Find(key);
        if (i >= 0 && written[size_t(i)] && descOf[size_t(i)] >= 0) {
            *pName = firstField(descs.Value(size_t(descOf[size_t(i)])));
            return 1;
        }
        char *d = nullptr;
        size_t cd = 0;
        const std::string k(key);
        const bool found = KLIBCBdbGet(pDb->pGRPDesc, k.c_str(), k.size() + 1, &d, &cd) == 0;
        if (found) held.assign(d, strnlen(d, cd));
        KLIBCBdbFree(d);
        if (!found) return -1;
        *pName = firstField(held);
        return 0;
    };
    if (!carry[0].Load(SZF_GROUP, GroupCarryKind, groupEntry, gone) ||
        !carry[1].Load(SZF_GROUP_DESC, DescCarryKind, descEntry, gone) || !carry[0].PutHead(fpGroup) ||
        !carry[1].PutHead(fpDesc))
        return false;
    for (size_t i : order) {
        const std::string_view key = names.Key(i);
        if (!GroupDumpValue(fpGroup, names.Value(i)) || !carry[0].PutAfter(fpGroup, key)) return false;
        if (descOf[i] >= 0 &&
            (!GroupDumpValue(fpDesc, descs.Value(size_t(descOf[i]))) || !carry[1].PutAfter(fpDesc, key)))
            return false;
    }
    return carry[0].PutRest(fpGroup) && carry[1].PutRest(fpDesc);
}

} // namespace

// Both files are on disk before either replaces its target.
static int GroupDumpFiles(KESTGROUPDB *pDb)
{
    // A killed dump's sealed files first: they are newer than the targets.
    if (!kgroup::DumpFinish()) return -1;
    kfile::FileRewrite rw[2];
    for (int i = 0; i < 2; ++i)
        if (uint32_t e = rw[i].BeginFixed(kgroup::kTempFiles[i][1], kgroup::kTempFiles[i][0], false)) {
            syslog(LOG_ERR, "%s:%d Fail to open file[%s]", KLIB_SRC, __LINE__, kgroup::kTempFiles[i][0]);
            KLIB_ERR(e == ERR_OUT_OF_MEMORY ? e : ERR_OPEN_FAILED);
            return -1;
        }
    if (!GroupDumpLines(pDb, rw[0].Out(), rw[1].Out())) return -1;
    for (kfile::FileRewrite &r : rw)
        if (uint32_t e = r.Seal()) {
            syslog(LOG_ERR, "%s:%d fflush() failed!! errno=%d/%m", KLIB_SRC, __LINE__, errno);
            KLIB_ERR(e);
            return -1;
        }
    // The two are one change: a kill from here on is finished by the next
    // build, over targets still as they are now.
    if (!kacct::DumpMarkWrite(kgroup::kDumpCommit, kgroup::kDumpPairs, 2)) return -1;
    for (kfile::FileRewrite &r : rw)
        if (r.RenameSealed() != 0) {
            syslog(LOG_ERR, "%s:%d GROUPIRenameTempFiles() failed!! errno=%d/%m", KLIB_SRC, __LINE__, errno);
            // The file already renamed goes back: the two change together or not at all.
            kacct::DumpMarkTakeBack(KLIB_SRC, kgroup::kDumpCommit, kgroup::kDumpPairs, 2);
            KLIB_ERR(ERR_RENAME_FAILED);
            return -1;
        }
    kacct::DumpMarkDone(kgroup::kDumpCommit, kgroup::kDumpPairs, 2);
    return 0;
}

int KESTGroupDBDump(KESTGROUPDB *pDb)
{
    if (!kgroup::AllOpen(pDb)) return -1;
    // A database marked stale may hold a half-done change: the next open rebuilds it.
    if (kacct::MarkedStale(pDb->pGRPName)) return -1;
    int r = -1;
    try {
        r = GroupDumpFiles(pDb);
    } catch (const std::bad_alloc &) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
    }
    // Both files are written: the removed names have no line left to drop.
    if (r == 0) kacct::GoneNames::Clear(pDb->pGRPName);
    if (r != 0) {
        // Nothing of a failed dump stays behind in /etc.
        kacct::ErrKeep keep;
        GROUPIRemoveTempFiles();
    } else if (GroupDbConfSyncTimeSet(pDb, nullptr, nullptr) != 0) {
        syslog(LOG_ERR, "%s:%d GroupDbConfSyncTimeSet() failed! kesterr=0x%04X", KLIB_SRC, __LINE__, KLIBCErrGet());
        r = -1;
    }
    // Its callers dump right after their sets: the trees may hold what the files do not.
    if (r != 0) kgroup::MarkStale(pDb);
    return r;
}
