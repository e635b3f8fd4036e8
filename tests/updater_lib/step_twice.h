// Running configuration-upgrade steps twice: every due step runs at least
// twice in a normal upgrade (the installation's "all" pass, then the boot
// events with the same previous build), so a second run must leave the files
// exactly as the first left them.
//
// How a step group uses this (rows, old unit, tests):
//  1. Rows: each step's UPDT_ROW stands at its place in updater/updater_lib/
//     src/step/step_rows.inc (or migrate_rows.inc); the steps are declared in
//     include/kest/updt_<group>.h. The row-order test (test_step_table.cpp)
//     checks both lists against golden_rows.h.
//  2. Old unit: add your files to MakeOldUnit() in old_unit.h (see there).
//  3. Tests, one per step (a table of fixtures is fine):
//         steptwice::StepTwice([] { ...write the fixture... }, UpdateFoo, {0, 0});
//     The pair is the (first, second) result. Options, chained on
//     steptwice::Twice(): Expect(Change::kNoChange) for a fixture where the
//     step has nothing to do (kEither when it depends); Between(hook) runs a
//     user's edit between the runs, which the second run must not undo;
//     MayDiffer({paths}) may differ after the second run; Secrets({texts})
//     must be in no syslog line, nor any 16 characters of one.
//     And one walk over your rows:
//         auto w = steptwice::WalkTwice(fixture, {"UpdateFoo", "UpdateBar"}, 1320,
//                                       {{"all", 0}, {"before_service_start", 1}});
//     w.first / w.second hold each row's result per run for further checks.
//     Each row's second-run results must repeat the first run's, except the
//     pairs listed in RerunPairs() (a step whose rerun finds nothing to do).
//     The walk's version file lies outside the snapshot. tests/updater_lib/
//     test_php.cpp shows both forms over a table of fixtures.
//     Where a rerun must not act (no command run again), assert it on the fake's
//     call log (harness::FakeCalls): the snapshot ignores those logs.
//
// A snapshot covers every path under kRoots and /volume*, the files directly
// in / (markers), /dev/kestbios.biossim and the state files of /run/kestplat:
// type, mode, owner, group, bytes and link target, by lstat. Record stores are
// compared by their db_dump185 records (sync and deprecation keys left out),
// event logs by their records with the time masked. Times, inodes, entry
// order, syslog, call logs, lock files and pid files are not compared, nor
// the project's own folders where the sandbox binds them under /tmp.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "../share/share_helpers.h"
#include "harness.h"
#include "kest/updater_lib.h"
#include "kest/updt.h"
#include "step/step_names.h"

namespace steptwice {

inline const char *const kRoots[] = {"/etc",         "/etc.defaults", "/usr/kest/etc", "/usr/kest/apache/conf",
                                     "/usr/local/etc/rc.d", "/var/packages", "/var/services", "/var/spool",
                                     "/var/log",     "/var/database", "/tmp"};

struct Node {
    char type = '?';  // f d l c b p s
    unsigned mode = 0;
    unsigned uid = 0;
    unsigned gid = 0;
    std::string bytes;  // files: content (stores and event logs: their records as text)
    std::string link;
    bool operator==(const Node &) const = default;
};
using Snapshot = std::map<std::string, Node>;

namespace detail {

inline bool EndsWith(const std::string &s, const std::string &end)
{
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

inline std::string Base(const std::string &path) { return path.substr(path.rfind('/') + 1); }

// Lock files, pid files and call logs change with every run by design; the
// harness's probes of other sandboxes show through the host's root.
inline bool Ignored(const std::string &path)
{
    std::string b = Base(path);
    return path.find("kest_harness_probe_") != std::string::npos || EndsWith(b, ".pid") || EndsWith(b, ".lock") || b.rfind("lock_", 0) == 0 ||
           path.find("/tmp/lock/") == 0 || EndsWith(b, ".calls") || EndsWith(b, ".writes") ||
           path == "/run/kestplat/sleeps" || path == "/run/kestplat/clock";
}

inline std::string Printable(const std::string &bytes)
{
    std::string out;
    char hex[8];
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7f) {
            out.push_back(char(c));
        } else {
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

inline bool IsStore(const std::string &bytes)
{
    if (bytes.size() < 512)
        return false;
    unsigned char m[4];
    std::memcpy(m, bytes.data(), 4);
    uint32_t le = m[0] | m[1] << 8 | m[2] << 16 | uint32_t(m[3]) << 24;
    uint32_t be = uint32_t(m[0]) << 24 | m[1] << 16 | m[2] << 8 | m[3];
    return le == 0x053162 || be == 0x053162;  // the B-tree file's magic, either order
}

// "key = value" lines of a store's records, as db_dump185 reads them; the sync
// stamps (times and the file states beside them) change with every rebuild.
inline std::string StoreText(const std::string &path)
{
    std::string text;
    for (const auto &[key, value] : sharetest::DbDumpRecords(path))
        if (key.rfind("#KEST@SYNC@", 0) != 0 && key.rfind("#KEST@DEPRECATED", 0) != 0)
            text += Printable(key) + " = " + Printable(value) + "\n";
    return text;
}

inline uint32_t Be32(const std::string &b, size_t at)
{
    return uint32_t((unsigned char)b[at]) << 24 | uint32_t((unsigned char)b[at + 1]) << 16 |
           uint32_t((unsigned char)b[at + 2]) << 8 | uint32_t((unsigned char)b[at + 3]);
}

// An event log's records from the oldest on, each as a line of its bytes with
// the time zeroed; "" when the file is no event log.
inline std::string EventLogText(const std::string &b)
{
    if (b.size() < 16 || b.compare(0, 4, "KEST") != 0)
        return "";
    uint32_t head = Be32(b, 8), tail = Be32(b, 12);
    std::string text;
    size_t at = head;
    for (int n = 0; at != tail && n < 100000; ++n) {
        size_t len = at + 2 <= b.size() ? size_t((unsigned char)b[at]) << 8 | (unsigned char)b[at + 1] : 0;
        if (len < 24 || at + len > b.size()) {  // the end marker or the file's end: wrap
            if (at == 16)
                break;
            at = 16;
            continue;
        }
        std::string rec = b.substr(at, len);
        rec.replace(4, 4, 4, '\0');
        text += Printable(rec) + "\n";
        at += len;
    }
    return text;
}

// What a regular file held when last read, by its status: a file whose inode,
// size and change time are the same still holds it, so it is not read again
// (the host's /etc alone is some thousand files).
struct Seen {
    dev_t dev;
    ino_t ino;
    off_t size;
    long long ctimeNs;
    long long mtimeNs;
    std::string bytes;
};

inline std::string FileContent(const std::string &path, const struct stat &st)
{
    static std::map<std::string, Seen> seen;
    long long ctimeNs = st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec;
    long long mtimeNs = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    auto it = seen.find(path);
    if (it != seen.end() && it->second.dev == st.st_dev && it->second.ino == st.st_ino &&
        it->second.size == st.st_size && it->second.ctimeNs == ctimeNs && it->second.mtimeNs == mtimeNs)
        return it->second.bytes;
    std::string bytes = harness::ReadFile(path);
    if (IsStore(bytes)) {
        bytes = "record store:\n" + StoreText(path);
    } else if (std::string ev = EventLogText(bytes); !ev.empty()) {
        bytes = "event log:\n" + ev;
    }
    seen[path] = {st.st_dev, st.st_ino, st.st_size, ctimeNs, mtimeNs, bytes};
    return bytes;
}

// The project's source and build folders: the sandbox binds them in at their
// own paths, under /tmp when the checkout or build lies there, and no step
// writes to them (they are read-only there).
inline bool ProjectFolder(const struct stat &st)
{
    static const std::vector<std::pair<dev_t, ino_t>> dirs = [] {
        std::vector<std::pair<dev_t, ino_t>> v;
        for (const std::string &dir : {harness::SourceDir(), harness::BinaryDir()}) {
            struct stat d;
            if (stat(dir.c_str(), &d) == 0)
                v.emplace_back(d.st_dev, d.st_ino);
        }
        return v;
    }();
    return S_ISDIR(st.st_mode) &&
           std::find(dirs.begin(), dirs.end(), std::make_pair(st.st_dev, st.st_ino)) != dirs.end();
}

inline void Add(Snapshot &snap, const std::string &path, bool recurse)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || Ignored(path) || ProjectFolder(st))
        return;
    Node n;
    n.mode = st.st_mode & 07777;
    n.uid = st.st_uid;
    n.gid = st.st_gid;
    if (S_ISREG(st.st_mode)) {
        n.type = 'f';
        n.bytes = FileContent(path, st);
    } else if (S_ISDIR(st.st_mode)) {
        n.type = 'd';
    } else if (S_ISLNK(st.st_mode)) {
        n.type = 'l';
        char buf[4096];
        ssize_t len = readlink(path.c_str(), buf, sizeof buf);
        n.link.assign(buf, len > 0 ? size_t(len) : 0);
    } else {
        n.type = S_ISCHR(st.st_mode) ? 'c' : S_ISBLK(st.st_mode) ? 'b' : S_ISFIFO(st.st_mode) ? 'p' : 's';
    }
    bool dir = n.type == 'd';
    snap[path] = std::move(n);
    if (!dir || !recurse)
        return;
    DIR *d = opendir(path.c_str());
    if (d == nullptr)
        return;
    std::vector<std::string> names;
    while (dirent *e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    closedir(d);
    for (const auto &name : names)
        Add(snap, (path == "/" ? "" : path) + "/" + name, true);
}

// The lines of a only (-) and of b only (+), in order (a longest common
// subsequence for files of moderate size).
inline std::string LineDiff(const std::string &a, const std::string &b)
{
    auto split = [](const std::string &s) {
        std::vector<std::string> lines;
        std::istringstream in(s);
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        if (!s.empty() && s.back() != '\n')
            lines.back() += "  (no final line feed)";
        return lines;
    };
    std::vector<std::string> x = split(a), y = split(b);
    size_t p = 0;
    while (p < x.size() && p < y.size() && x[p] == y[p])
        ++p;
    size_t s = 0;
    while (s + p < x.size() && s + p < y.size() && x[x.size() - 1 - s] == y[y.size() - 1 - s])
        ++s;
    std::vector<std::string> xm(x.begin() + long(p), x.end() - long(s)), ym(y.begin() + long(p), y.end() - long(s));
    std::string out;
    if (xm.size() * ym.size() > 4000000) {
        for (const auto &l : xm)
            out += "    - " + Printable(l) + "\n";
        for (const auto &l : ym)
            out += "    + " + Printable(l) + "\n";
        return out;
    }
    std::vector<std::vector<unsigned>> lcs(xm.size() + 1, std::vector<unsigned>(ym.size() + 1));
    for (size_t i = xm.size(); i-- > 0;)
        for (size_t j = ym.size(); j-- > 0;)
            lcs[i][j] = xm[i] == ym[j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
    size_t i = 0, j = 0;
    while (i < xm.size() || j < ym.size()) {
        if (i < xm.size() && j < ym.size() && xm[i] == ym[j]) {
            ++i, ++j;
        } else if (j == ym.size() || (i < xm.size() && lcs[i + 1][j] >= lcs[i][j + 1])) {
            out += "    - " + Printable(xm[i++]) + "\n";
        } else {
            out += "    + " + Printable(ym[j++]) + "\n";
        }
    }
    return out;
}

inline std::string Describe(const Node &n)
{
    char buf[96];
    snprintf(buf, sizeof buf, "%c %04o %u:%u", n.type, n.mode, n.uid, n.gid);
    return std::string(buf) + (n.type == 'l' ? " -> " + n.link : "");
}

// What differs between two snapshots, one paragraph per path; "" when equal.
inline std::string Differences(const Snapshot &a, const Snapshot &b, const std::set<std::string> &skip = {})
{
    std::string out;
    auto ia = a.begin(), ib = b.begin();
    while (ia != a.end() || ib != b.end()) {
        if (ib == b.end() || (ia != a.end() && ia->first < ib->first)) {
            if (!skip.count(ia->first))
                out += "  gone: " + ia->first + "\n";
            ++ia;
        } else if (ia == a.end() || ib->first < ia->first) {
            if (!skip.count(ib->first))
                out += "  new: " + ib->first + " (" + Describe(ib->second) + ")\n";
            ++ib;
        } else {
            const Node &x = ia->second, &y = ib->second;
            if (!(x == y) && !skip.count(ia->first)) {
                out += "  changed: " + ia->first + "\n";
                if (Describe(x) != Describe(y))
                    out += "    " + Describe(x) + " -> " + Describe(y) + "\n";
                if (x.bytes != y.bytes)
                    out += LineDiff(x.bytes, y.bytes);
            }
            ++ia, ++ib;
        }
    }
    return out;
}

// A new path that looks like a temporary file: "<name>.<6 characters>" beside
// <name>, or a name made of "tmp".
inline bool LooksTemporary(const std::string &path, const Snapshot &snap)
{
    std::string b = Base(path);
    size_t dot = b.rfind('.');
    if (dot != std::string::npos && b.size() - dot == 7 &&
        std::all_of(b.begin() + long(dot) + 1, b.end(), [](char c) { return std::isalnum((unsigned char)c); }) &&
        snap.count(path.substr(0, path.size() - 7)))
        return true;
    std::string low = b;
    for (char &c : low)
        c = char(std::tolower((unsigned char)c));
    return low.rfind("tmp.", 0) == 0 || low.rfind(".tmp", 0) == 0 || EndsWith(low, ".tmp") ||
           low.find(".tmp.") != std::string::npos || EndsWith(low, "xxxxxx");
}

inline std::string Leftovers(const Snapshot &before, const Snapshot &after)
{
    std::string out;
    for (const auto &[path, node] : after)
        if (!before.count(path) && LooksTemporary(path, after))
            out += "  " + path + "\n";
    return out;
}

}  // namespace detail

inline Snapshot Snap()
{
    Snapshot snap;
    for (const char *root : kRoots)
        detail::Add(snap, root, true);
    // Under qemu-user -L, "/" itself would name the target's sysroot.
    if (DIR *d = opendir("/proc/self/root/")) {
        std::vector<std::string> names;
        while (dirent *e = readdir(d))
            names.emplace_back(e->d_name);
        closedir(d);
        for (const auto &name : names) {
            struct stat st;
            std::string path = "/" + name;
            if (name.rfind("volume", 0) == 0)
                detail::Add(snap, path, true);
            else if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                detail::Add(snap, path, false);
        }
    }
    detail::Add(snap, "/dev/kestbios.biossim", false);
    detail::Add(snap, "/run/kestplat", true);
    return snap;
}

// (first run, second run) results.
struct Pair {
    int first;
    int second;
};

enum class Change { kChanges, kNoChange, kEither };

// Options, set in a chain: Twice().Between(hook).Secrets({"pw"}).
struct Twice {
    Change change = Change::kChanges;   // what the first run does to the files
    std::function<void()> between;      // run between the two runs
    std::set<std::string> mayDiffer;    // paths the second run may change
    std::vector<std::string> secrets;   // texts no syslog line may hold

    Twice &Expect(Change c) { change = c; return *this; }
    Twice &Between(std::function<void()> hook) { between = std::move(hook); return *this; }
    Twice &MayDiffer(std::set<std::string> paths) { mayDiffer = std::move(paths); return *this; }
    Twice &Secrets(std::vector<std::string> texts) { secrets = std::move(texts); return *this; }
};

namespace detail {

// The syslog lines from logFrom on that hold a secret, whole or a piece of 16
// characters of it (a field cut by a bounded copy still gives most of a hash
// away), one to a line; "" when there is none.
inline std::string Leaks(size_t logFrom, const std::vector<std::string> &secrets)
{
    constexpr size_t kPiece = 16;
    std::vector<std::string> lines = harness::SyslogLines();
    std::string leaks;
    for (size_t i = logFrom; i < lines.size(); ++i)
        for (const auto &s : secrets) {
            bool leak = !s.empty() && lines[i].find(s) != std::string::npos;
            for (size_t at = 0; !leak && s.size() > kPiece && at + kPiece <= s.size(); ++at)
                leak = lines[i].find(s.data() + at, 0, kPiece) != std::string::npos;
            if (leak) {
                leaks += "  " + lines[i] + "\n";
                break;
            }
        }
    return leaks;
}

// The checks shared by both forms; each adds at most one failure.
inline void Check(const char *what, const Snapshot &t0, const Snapshot &t1, const Snapshot &tb,
                  const Snapshot &t2, const Twice &o, size_t logFrom)
{
    std::string d = Differences(t0, t1);
    if (o.change == Change::kChanges && d.empty())
        ADD_FAILURE() << what << ": the first run changed nothing";
    if (o.change == Change::kNoChange && !d.empty())
        ADD_FAILURE() << what << ": the first run changed:\n" << d;
    d = Differences(tb, t2, o.mayDiffer);
    if (!d.empty())
        ADD_FAILURE() << what << ": the second run changed" << (o.between ? " (after the hook)" : "") << ":\n"
                      << d;
    std::string left = Leftovers(t0, t1) + Leftovers(tb, t2);
    if (!left.empty())
        ADD_FAILURE() << what << ": temporary files left:\n" << left;
    std::string leaks = Leaks(logFrom, o.secrets);
    if (!leaks.empty())
        ADD_FAILURE() << what << ": secrets in the log:\n" << leaks;
}

}  // namespace detail

// Builds the fixture, runs the step, runs the hook, runs the step again.
inline void StepTwice(const std::function<void()> &fixture, int (*step)(void), Pair pair, const Twice &o = {})
{
    fixture();
    size_t logFrom = harness::SyslogLines().size();
    Snapshot t0 = Snap();
    int r1 = step();
    Snapshot t1 = Snap();
    Snapshot tb = t1;
    if (o.between) {
        o.between();
        tb = Snap();
    }
    int r2 = step();
    Snapshot t2 = Snap();
    if (r1 != pair.first || r2 != pair.second)
        ADD_FAILURE() << "results (" << r1 << ", " << r2 << "), expected (" << pair.first << ", " << pair.second
                      << ")";
    detail::Check("step", t0, t1, tb, t2, o, logFrom);
}

// Results a rerun may change, (first, second); every other row repeats its result.
inline const std::map<std::string, Pair> &RerunPairs()
{
    static const std::map<std::string, Pair> pairs = {
        {"UpdateSmmspGroup", {0, -1}},      {"UpdateRemoveMailTestKey", {0, -1}},
        {"UpdateLocalbkp", {0, -1}},
        {"UpdateMigrateISCSIConf", {0, -1}}, {"UpdateRemovePackageRcScripts", {0, -1}},
        {"UpdateTimezoneEkaterinburg", {1, 0}},
    };
    return pairs;
}

struct Walk {
    const char *event;
    int withMigration;
};

// One step run of a walk: the walk's index in the list, the row's name and result.
struct Ran {
    size_t walk;
    std::string name;
    int result;
    bool operator==(const Ran &) const = default;
};
struct WalkRuns {
    std::vector<Ran> first, second;
    // The results of the named row in the run, in order.
    static std::vector<int> Of(const std::vector<Ran> &run, const std::string &name)
    {
        std::vector<int> r;
        for (const auto &x : run)
            if (x.name == name)
                r.push_back(x.result);
        return r;
    }
};

namespace detail {

inline constexpr int kMaxRows = 96;
inline std::vector<Ran> *gRecord = nullptr;
inline size_t gWalk = 0;

template <int Table, int I>
int Recorded()
{
    const UPDTSTEP *table = Table == 0 ? gStepTable : gMigrateStepTable;
    const char *const *names = Table == 0 ? gStepNames : gMigrateStepNames;
    int r = table[I].fn();
    if (gRecord != nullptr)
        gRecord->push_back({gWalk, names[I], r});
    return r;
}

template <int Table, int... I>
constexpr auto Wrappers(std::integer_sequence<int, I...>)
{
    return std::array<int (*)(void), sizeof...(I)>{&Recorded<Table, I>...};
}

// A copy of the real table with the wanted rows only, each through its recorder.
inline std::vector<UPDTSTEP> Copy(int table, const std::set<std::string> &rows)
{
    static const auto wrapMain = Wrappers<0>(std::make_integer_sequence<int, kMaxRows>());
    static const auto wrapMigrate = Wrappers<1>(std::make_integer_sequence<int, kMaxRows>());
    const UPDTSTEP *real = table == 0 ? gStepTable : gMigrateStepTable;
    const char *const *names = table == 0 ? gStepNames : gMigrateStepNames;
    std::vector<UPDTSTEP> copy;
    for (int i = 0; real[i].fn != nullptr; ++i) {
        if (i >= kMaxRows) {
            ADD_FAILURE() << "more rows than recorders";
            break;
        }
        if (rows.empty() || rows.count(names[i]))
            copy.push_back({real[i].build, (table == 0 ? wrapMain : wrapMigrate)[size_t(i)], real[i].event});
    }
    copy.push_back({0, nullptr, UPDT_EVENT_ALL});
    return copy;
}

}  // namespace detail

// Builds the fixture, walks the real tables (only the named rows; {} for all)
// with the previous build through each walk in turn, runs the hook, then the
// same walks again. Every row's results must repeat (RerunPairs excepted).
inline WalkRuns WalkTwice(const std::function<void()> &fixture, const std::set<std::string> &rows,
                          unsigned prevBuild, const std::vector<Walk> &walks, const Twice &o = {})
{
    for (const auto &name : rows) {
        bool known = false;
        for (int i = 0; gStepNames[i] != nullptr; ++i)
            known = known || name == gStepNames[i];
        for (int i = 0; gMigrateStepNames[i] != nullptr; ++i)
            known = known || name == gMigrateStepNames[i];
        if (!known)
            ADD_FAILURE() << "no row " << name << " in the tables";
    }
    std::vector<UPDTSTEP> mainRows = detail::Copy(0, rows), migrateRows = detail::Copy(1, rows);
    // The version file lies outside the snapshot.
    const char kVersion[] = "/run/steptwice.VERSION";
    harness::WriteFile(kVersion, "buildnumber=\"" + std::to_string(prevBuild) + "\"\n");
    WalkRuns runs;
    auto run = [&](std::vector<Ran> *record) {
        detail::gRecord = record;
        for (size_t w = 0; w < walks.size(); ++w) {
            detail::gWalk = w;
            DoConfigUpgradeIn(kVersion, walks[w].event, walks[w].withMigration, mainRows.data(), migrateRows.data());
        }
        detail::gRecord = nullptr;
    };
    fixture();
    size_t logFrom = harness::SyslogLines().size();
    Snapshot t0 = Snap();
    run(&runs.first);
    Snapshot t1 = Snap();
    Snapshot tb = t1;
    if (o.between) {
        o.between();
        tb = Snap();
    }
    run(&runs.second);
    Snapshot t2 = Snap();
    std::string bad;
    if (runs.first.size() != runs.second.size())
        bad += "  the runs ran " + std::to_string(runs.first.size()) + " and " +
               std::to_string(runs.second.size()) + " steps\n";
    for (size_t i = 0; i < std::min(runs.first.size(), runs.second.size()); ++i) {
        const Ran &a = runs.first[i], &b = runs.second[i];
        auto pair = RerunPairs().find(a.name);
        bool ok = a.walk == b.walk && a.name == b.name &&
                  (a.result == b.result ||
                   (pair != RerunPairs().end() && a.result == pair->second.first && b.result == pair->second.second));
        if (!ok)
            bad += "  walk " + std::to_string(a.walk) + " " + a.name + ": " + std::to_string(a.result) + ", then " +
                   b.name + ": " + std::to_string(b.result) + "\n";
    }
    if (!bad.empty())
        ADD_FAILURE() << "results of the second run differ:\n" << bad;
    detail::Check("walk", t0, t1, tb, t2, o, logFrom);
    return runs;
}

}  // namespace steptwice
