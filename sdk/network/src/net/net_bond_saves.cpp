#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

#include "bond_internal.h"
#include "kest/err.h"
#include "kest/file_lock.h"
#include "kestcore/file_rewrite.h"
#include "kestcore/move_aside.h"
#include "net_internal.h"

namespace {

const char kDir[] = "/etc/sysconfig/network-scripts";
const char kStageName[] = ".bond.stage";
const char kStage[] = "/etc/sysconfig/network-scripts/.bond.stage";
// The record of the change under way; a name rc.network never reads.
const char kRecord[] = "/etc/sysconfig/network-scripts/.bond.pending";
const char kHeader[] = "bond change 1";

// What a path names now: "-" when nothing, "?" when it cannot be told, else
// device, inode, size and modification time. A rename keeps all four (it
// stamps only the change time), and every other write changes one of them.
std::string Identity(const std::string &path)
{
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? "-" : "?";
    char buf[128];
    std::snprintf(buf, sizeof buf, "%" PRIu64 ".%" PRIu64 ".%" PRId64 ".%" PRId64 ".%ld", uint64_t(st.st_dev),
                  uint64_t(st.st_ino), int64_t(st.st_size), int64_t(st.st_mtim.tv_sec), long(st.st_mtim.tv_nsec));
    return buf;
}

// One file of a change: the real path and its state when the change found
// it, the staged file's state ("-": the file goes) and the save's.
struct Entry {
    std::string path, before, staged, saved;
};

std::string StagedPath(const std::string &path) { return kStage + path.substr(path.rfind('/')); }
std::string SavedPath(const std::string &path) { return path + ".saved"; }
// A save is copied in the staging folder and renamed beside its file only
// once the record names it, so a kill never leaves a copy (or a copy's
// temporary file) beside the files that no record speaks for. The prefix
// keeps it apart from the staged ifcfg files.
std::string SaveStagedPath(const std::string &path) { return kStage + ("/saved." + path.substr(path.rfind('/') + 1)); }

void SyncDir()
{
    const int fd = open(kDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// The staging folder of an earlier change goes, whatever was left in it.
void StageRemove()
{
    struct stat st{};
    if (lstat(kStage, &st) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
        unlink(kStage);
        return;
    }
    const int fd = open(kDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    if (!kfile::RemoveOwnFolder(fd, kStageName))
        syslog(LOG_ERR, "%s:%d cannot remove %s: %m", KLIB_SRC, __LINE__, kStage);
    close(fd);
}

bool RecordWrite(const std::vector<Entry> &entries)
{
    std::string text = std::string(kHeader) + "\n";
    for (const Entry &e : entries) text += e.path + "\t" + e.before + "\t" + e.staged + "\t" + e.saved + "\n";
    text += "end\n";
    // Written whole in the staging folder, then renamed: a kill leaves no
    // partial file beside the ifcfg files.
    const std::string staged = std::string(kStage) + "/record";
    kfile::FileRewrite rw;
    uint32_t e = rw.BeginReplace(staged.c_str(), 0600);
    if (e == 0) e = kfile::Put(rw.Out(), text) ? rw.Commit() : ERR_WRITE_FAILED;
    if (e == 0 && rename(staged.c_str(), kRecord) != 0) e = ERR_RENAME_FAILED;
    if (e == 0) SyncDir();
    if (e != 0) {
        syslog(LOG_ERR, "%s:%d cannot write %s", KLIB_SRC, __LINE__, kRecord);
        KLIB_ERR(e);
        return false;
    }
    return true;
}

// The record, whole: root's own regular file, the header, one line a file
// of the ifcfg folder, "end".
bool RecordRead(std::vector<Entry> *pEntries)
{
    kfile::Fd fd(open(kRecord, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st{};
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
        st.st_size > 64 * 1024)
        return false;
    std::string text;
    char buf[4096];
    for (ssize_t got; (got = read(fd.get(), buf, sizeof buf)) != 0;) {
        if (got < 0) return false;
        text.append(buf, size_t(got));
    }
    std::string_view rest = text;
    auto next = [&rest](std::string_view *line) {
        const size_t nl = rest.find('\n');
        if (nl == std::string_view::npos) return false;
        *line = rest.substr(0, nl);
        rest.remove_prefix(nl + 1);
        return true;
    };
    std::string_view line;
    if (!next(&line) || line != kHeader) return false;
    const std::string prefix = std::string(kDir) + "/ifcfg-";
    while (next(&line)) {
        if (line == "end") return rest.empty();
        std::string_view f[4];
        for (int i = 0; i < 4; ++i) {
            const size_t tab = i < 3 ? line.find('\t') : line.size();
            if (tab == std::string_view::npos || (i == 3 && line.find('\t') != std::string_view::npos)) return false;
            f[i] = line.substr(0, tab);
            line.remove_prefix(i < 3 ? tab + 1 : tab);
        }
        if (f[0].substr(0, prefix.size()) != prefix || f[0].find('/', prefix.size()) != std::string_view::npos ||
            f[0].size() >= kbond::kPathSize || f[1].empty() || f[2].empty() || f[3].empty())
            return false;
        pEntries->push_back({std::string(f[0]), std::string(f[1]), std::string(f[2]), std::string(f[3])});
    }
    return false;
}

// Puts a staged file in place (or removes the real one): false on failure.
bool Apply(const Entry &e)
{
    if (e.staged == "-") return unlink(e.path.c_str()) == 0 || errno == ENOENT;
    return rename(StagedPath(e.path).c_str(), e.path.c_str()) == 0;
}

// The end of a settled or finished change: the saves that are still ours,
// the staged files and the record go.
void Clean(const std::vector<Entry> &entries)
{
    for (const Entry &e : entries)
        if (e.saved != "-" && Identity(SavedPath(e.path)) == e.saved) unlink(SavedPath(e.path).c_str());
    StageRemove();
    // A folder or other entry planted at the record's name would fail every
    // later record write: it is moved aside.
    if (unlink(kRecord) != 0 && errno != ENOENT)
        kfile::MoveAside(kRecord, KLIB_SRC, "not a bond change record");
    SyncDir();
}

// The recorded change, finished or taken back (see ChangeSettle). fTakeBack:
// the change itself failed while putting its files in place.
void Settle(bool fTakeBack)
{
    struct stat st{};
    if (lstat(kRecord, &st) != 0) {
        // A change killed before its record changed no real file.
        StageRemove();
        return;
    }
    std::vector<Entry> entries;
    if (!RecordRead(&entries)) {
        syslog(LOG_ERR, "%s:%d %s does not read: the bond change it records is left as it is", KLIB_SRC, __LINE__,
               kRecord);
        Clean({});
        return;
    }
    bool unapplied = false, changed = false, ready = true;
    for (const Entry &e : entries) {
        const std::string now = Identity(e.path);
        if (now == e.staged) continue;
        if (now != e.before) {
            changed = true;
            continue;
        }
        unapplied = true;
        ready = ready && (e.staged == "-" || Identity(StagedPath(e.path)) == e.staged);
    }
    // Finished where every file is the change's or still the one it found.
    bool takeBack = fTakeBack || (unapplied && (changed || !ready));
    if (unapplied && !takeBack) {
        for (const Entry &e : entries)
            if (Identity(e.path) == e.before && !Apply(e)) {
                syslog(LOG_ERR, "%s:%d cannot put %s in place: %m", KLIB_SRC, __LINE__, e.path.c_str());
                takeBack = true;
                break;
            }
        SyncDir();
    }
    // Otherwise taken back: only a file that is exactly what the change put
    // there gets its save back; one changed since keeps that change.
    if (takeBack) {
        for (const Entry &e : entries) {
            if (Identity(e.path) != e.staged) continue;
            const bool back = e.before == "-" ? unlink(e.path.c_str()) == 0 || errno == ENOENT
                              : Identity(SavedPath(e.path)) == e.saved &&
                                    rename(SavedPath(e.path).c_str(), e.path.c_str()) == 0;
            if (!back) syslog(LOG_ERR, "%s:%d cannot put %s back: %m", KLIB_SRC, __LINE__, e.path.c_str());
        }
        SyncDir();
    }
    Clean(entries);
}

// The change, the host lock held: 0 or -1.
int ChangeLocked(const kbond::Names &names, int (*work)(const char *, const void *), const void *pCtx)
{
    Settle(false);
    if (mkdir(kStage, 0700) != 0) {
        syslog(LOG_ERR, "%s:%d cannot make %s: %m", KLIB_SRC, __LINE__, kStage);
        KLIB_ERR(ERR_WRITE_FAILED);
        return -1;
    }
    std::vector<Entry> entries;
    uint32_t err = 0;
    for (int i = 0; i < names.n && err == 0; ++i) {
        char path[kbond::kPathSize];
        kbond::IfcfgPath(names.name[i], path);
        Entry e{path, Identity(path), "", "-"};
        if (e.before == "?") err = ERR_STAT_FAILED;
        else if (e.before != "-") err = kbond::CopyFile(path, StagedPath(path).c_str());
        entries.push_back(e);
    }
    if (err != 0) KLIB_ERR(err);
    bool ok = err == 0 && work(kStage, pCtx) == 0;
    // The saves: a copy of each file there, taken anew for this change.
    std::vector<Entry> changing;
    for (Entry &e : entries) {
        if (!ok) break;
        e.staged = Identity(StagedPath(e.path));
        if (e.before == "-" && e.staged == "-") continue;
        if (e.staged == "?") {
            KLIB_ERR(ERR_STAT_FAILED);
            ok = false;
        } else if (e.before != "-") {
            if (uint32_t c = kbond::CopyFile(e.path.c_str(), SaveStagedPath(e.path).c_str())) {
                KLIB_ERR(c);
                ok = false;
            }
            e.saved = Identity(SaveStagedPath(e.path));
        }
        changing.push_back(e);
    }
    if (!ok || !RecordWrite(changing)) {
        StageRemove();
        return -1;
    }
    for (const Entry &e : changing) {
        if (e.saved != "-" && rename(SaveStagedPath(e.path).c_str(), SavedPath(e.path).c_str()) != 0) {
            syslog(LOG_ERR, "%s:%d cannot save %s: %m", KLIB_SRC, __LINE__, e.path.c_str());
            KLIB_ERR(ERR_RENAME_FAILED);
            Settle(true);
            return -1;
        }
    }
    for (const Entry &e : changing) {
        // A file another writer changed since it was staged is not replaced.
        if (Identity(e.path) != e.before || !Apply(e)) {
            syslog(LOG_ERR, "%s:%d cannot put %s in place: %m", KLIB_SRC, __LINE__, e.path.c_str());
            KLIB_ERR(ERR_RENAME_FAILED);
            Settle(true);
            return -1;
        }
    }
    SyncDir();
    Clean(changing);
    return 0;
}

} // namespace

void kbond::IfcfgPath(const char *szName, char *buf) { std::snprintf(buf, kPathSize, SZF_NET_IFCFG_FMT, szName); }

void kbond::IfcfgPathIn(const char *szDir, const char *szName, char *buf)
{
    if (szDir == nullptr)
        IfcfgPath(szName, buf);
    else
        std::snprintf(buf, kPathSize, "%s/ifcfg-%s", szDir, szName);
}

uint32_t kbond::CopyFile(const char *szSrc, const char *szDst)
{
    kfile::Fd src(kfile::OpenRead(szSrc));
    struct stat st{};
    if (src.get() < 0 || fstat(src.get(), &st) != 0 || !S_ISREG(st.st_mode)) return ERR_OPEN_FAILED;
    kfile::FileRewrite rw;
    if (uint32_t e = rw.BeginReplace(szDst, st.st_mode & 07777)) return e;
    char buf[8192];
    ssize_t n;
    while ((n = read(src.get(), buf, sizeof buf)) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || !kfile::Put(rw.Out(), std::string_view(buf, static_cast<size_t>(n)))) {
            rw.Abort();
            return n < 0 ? ERR_READ_FAILED : ERR_WRITE_FAILED;
        }
    }
    return rw.Commit();
}

void kbond::NamesAdd(Names *pNames, const char *szName)
{
    if (szName == nullptr || szName[0] == '\0') return;
    for (int i = 0; i < pNames->n; ++i)
        if (std::strncmp(pNames->name[i], szName, sizeof pNames->name[i]) == 0) return;
    if (pNames->n >= static_cast<int>(sizeof pNames->name / sizeof pNames->name[0])) return;
    std::snprintf(pNames->name[pNames->n++], sizeof pNames->name[0], "%.15s", szName);
}

void kbond::NamesAddBond(Names *pNames, const KESTLINKAGGR *pAggr)
{
    NamesAdd(pNames, pAggr->szName);
    for (int i = 0; i < pAggr->cSlave && i < KNET_BOND_MAX_SLAVE; ++i) {
        char name[sizeof pAggr->szSlave[i] + 1] = {};
        std::memcpy(name, pAggr->szSlave[i], sizeof pAggr->szSlave[i]);
        NamesAdd(pNames, name);
    }
}

int kbond::RecordedChange(const Names &names, int (*work)(const char *szDir, const void *pCtx), const void *pCtx)
{
    if (KLIBCFileLock(knet::kHostExclusive, 5) != 0) {
        syslog(LOG_ERR, "%s:%d KLIBCFileLock failed.[0x%04X %s:%d]", KLIB_SRC, __LINE__, KLIBCErrGet(),
               KLIBCErrGetFile(), KLIBCErrGetLine());
        return -1;
    }
    const int rc = ChangeLocked(names, work, pCtx);
    KLIBCFileUnlock(knet::kHostBit);
    return rc;
}

int kbond::ChangeSettle()
{
    struct stat st{};
    if (lstat(kRecord, &st) != 0 && lstat(kStage, &st) != 0) return 0;
    if (KLIBCFileLock(knet::kHostExclusive, 5) != 0) return -1;
    Settle(false);
    KLIBCFileUnlock(knet::kHostBit);
    return 0;
}
