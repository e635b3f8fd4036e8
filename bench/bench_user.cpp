// The user-database rebuild from account files of 1,000 and 10,000 users (each
// with passwd, shadow, kestuser.conf, smbpasswd and privilege lines), beside
// its floor: one read of the same files, then the same keys and values put
// with raw KLIBCBdbSet into six fresh stores; and the dump of the five files
// beside a floor that reads the trees raw and formats the lines itself; and a
// password change of every user in one batch beside the same records written
// with the library's own writer and dumped once.
//
// The database and the account files live at fixed paths: the run happens inside the test
// sandbox (bench_sandbox.h).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <string_view>
#include <vector>

#include "kest/bdb.h"
#include "kest/db185.h"
#include "kest/group.h"
#include "kest/mresult.h"
#include "kest/user.h"
#include "bench_sandbox.h"
#include "bench_scramble.h"

namespace {

struct Paths {
    const char *file;
    int tree;  // index into the database's six handles
};
const Paths kFiles[] = {{"/etc/passwd", 0}, {"/etc/shadow", 4}, {"/etc/kestuser.conf", 3},
                        {"/usr/kest/etc/private/smbpasswd", 2}, {"/etc/kestappprivilege.conf", 5}};

bool WriteFiles(int users)
{
    std::ostringstream pw, sh, ku, smb, ap;
    ku << "#$_@UID__INDEX@_$1024$\n# record user misc, format \"user_name:user_privilege:user_mail\"\n";
    for (int i = 0; i < users; ++i) {
        std::string n = "user" + std::to_string(i);
        unsigned uid = 1024u + unsigned(i);
        pw << n << ":x:" << uid << ":100:User " << i << ":/var/services/homes/" << n << ":/bin/sh\n";
        sh << n << ":$1$abcdefgh$0123456789abcdefghijkl:20000:0:99999:7:::\n";
        ku << n << ":0:" << n << "@example.com\n";
        smb << n << ":" << uid << ":" << std::string(32, 'A') << ":" << std::string(32, 'B')
            << ":[U          ]:LCT-5F000000:\n";
        ap << n << ":KEST.SDS.App:KEST.Photo\n";
    }
    const std::string texts[] = {pw.str(), sh.str(), ku.str(), smb.str(), ap.str()};
    for (int i = 0; i < 5; ++i) {
        std::ofstream f(kFiles[i].file, std::ios::trunc);
        f << texts[i];
        if (!f) return false;
    }
    return true;
}

void BM_UserDBRebuild(benchmark::State &state)
{
    int users = int(state.range(0));
    if (!WriteFiles(users)) {
        state.SkipWithError("account files not written");
        return;
    }
    for (auto _ : state) {
        if (KESTUserDBRebuild() != 0) {
            state.SkipWithError("rebuild failed");
            break;
        }
    }
}
BENCHMARK(BM_UserDBRebuild)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

std::string Upper(std::string s)
{
    for (char &c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

void BM_RawBuildFloor(benchmark::State &state)
{
    int users = int(state.range(0));
    if (!WriteFiles(users)) {
        state.SkipWithError("account files not written");
        return;
    }
    for (auto _ : state) {
        KLIBBDB *db[6] = {};
        for (int t = 0; t < 6; ++t) {
            std::string path = "/tmp/bench_raw." + std::to_string(t);
            unlink(path.c_str());
            db[t] = KLIBCBdbOpen(path.c_str(), O_RDWR | O_CREAT, t == 1 ? KLIBBDB_TYPE_DUP : 0);
        }
        for (const Paths &p : kFiles) {
            std::ifstream in(p.file);
            std::string line;
            while (std::getline(in, line)) {
                if (line.empty() || line[0] == '#') continue;
                std::string key = Upper(line.substr(0, line.find(':')));
                KLIBCBdbSet(db[p.tree], key.c_str(), key.size() + 1, line.c_str(), line.size() + 1);
                if (p.tree == 0) {
                    char uidKey[17];
                    unsigned uid = unsigned(std::stoul(line.substr(line.find(':', line.find(':') + 1) + 1)));
                    std::snprintf(uidKey, sizeof uidKey, "%016u", uid);
                    KLIBCBdbSet(db[1], uidKey, sizeof uidKey, key.c_str(), key.size() + 1);
                }
            }
        }
        for (KLIBBDB *d : db) KLIBCBdbClose(d);
    }
}
BENCHMARK(BM_RawBuildFloor)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_UserDBDump(benchmark::State &state)
{
    int users = int(state.range(0));
    if (!WriteFiles(users) || KESTUserDBRebuild() != 0) {
        state.SkipWithError("database not built");
        return;
    }
    KESTUSERDB *db = KESTUserDBOpen();
    for (auto _ : state) {
        if (db == nullptr || KESTUserDBDump(db) != 0) {
            state.SkipWithError("dump failed");
            break;
        }
    }
    KESTUserDBClose(db);
}
BENCHMARK(BM_UserDBDump)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The same five files from lines in memory (write, fsync, rename), plus the
// dump's cursor walk and gets on raw dbopen handles. With privileges, the
// walk of the privilege tree that the fifth file is written from is added:
// the dump reads that tree too.
void RawDumpFloor(benchmark::State &state, bool privileges)
{
    int users = int(state.range(0));
    if (!WriteFiles(users) || KESTUserDBRebuild() != 0) {
        state.SkipWithError("database not built");
        return;
    }
    std::vector<std::string> texts;
    for (const Paths &p : kFiles) {
        std::ifstream in(p.file);
        std::stringstream ss;
        ss << in.rdbuf();
        texts.push_back(ss.str());
    }
    const char *trees[] = {".name.2668", ".uid.2668", ".smb.2668", ".misc.2668", ".shadow.2668", ".appprivilege.2668"};
    for (auto _ : state) {
        DB *db[6];
        for (int t = 0; t < 6; ++t) {
            BTREEINFO info = {};
            info.flags = R_DUP;
            db[t] = dbopen((std::string(SZ_USER_DB_BASE) + trees[t]).c_str(), O_RDONLY, 0600, DB_BTREE,
                           t == 1 ? &info : nullptr);
        }
        DBT k, v;
        for (int r = db[1]->seq(db[1], &k, &v, R_FIRST); r == 0; r = db[1]->seq(db[1], &k, &v, R_NEXT)) {
            std::string name(static_cast<const char *>(v.data), v.size);
            DBT key = {name.data(), name.size()}, val;
            for (int t : {0, 2, 3, 4}) db[t]->get(db[t], &key, &val, 0);
        }
        size_t bytes = 0;
        if (privileges)
            for (int r = db[5]->seq(db[5], &k, &v, R_FIRST); r == 0; r = db[5]->seq(db[5], &k, &v, R_NEXT))
                bytes += v.size;
        benchmark::DoNotOptimize(bytes);
        for (DB *d : db) d->close(d);
        for (int i = 0; i < 5; ++i) {
            std::string tmp = std::string(kFiles[i].file) + ".floor";
            int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0 || write(fd, texts[i].data(), texts[i].size()) != ssize_t(texts[i].size()) || fsync(fd) != 0) {
                state.SkipWithError("floor write failed");
            }
            if (fd >= 0) close(fd);
            rename(tmp.c_str(), (std::string(kFiles[i].file) + ".floorcopy").c_str());
        }
    }
}

void BM_RawDumpFloor(benchmark::State &state) { RawDumpFloor(state, false); }
BENCHMARK(BM_RawDumpFloor)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
void BM_RawDumpFloorWithPrivileges(benchmark::State &state) { RawDumpFloor(state, true); }
BENCHMARK(BM_RawDumpFloorWithPrivileges)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

DB *OpenTree(const char *suffix, bool dup)
{
    BTREEINFO info = {};
    info.flags = R_DUP;
    return dbopen((std::string(SZ_USER_DB_BASE) + suffix).c_str(), O_RDONLY, 0600, DB_BTREE, dup ? &info : nullptr);
}

uint32_t Be32(const char *p)
{
    const auto *b = reinterpret_cast<const unsigned char *>(p);
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

// Writes each text to its file's temporary name, fsyncs it and renames it
// over the file, then fsyncs the folders.
bool WriteFiles(const std::string (&texts)[5])
{
    bool ok = true;
    for (int i = 0; i < 5; ++i) {
        std::string tmp = std::string(kFiles[i].file) + ".floor";
        int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ok = ok && fd >= 0 && write(fd, texts[i].data(), texts[i].size()) == ssize_t(texts[i].size()) &&
             fsync(fd) == 0;
        if (fd >= 0) close(fd);
        ok = ok && rename(tmp.c_str(), (std::string(kFiles[i].file) + ".floorcopy").c_str()) == 0;
    }
    for (const char *dir : {"/etc", "/usr/kest/etc/private"}) {
        int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ok = ok && fd >= 0 && fsync(fd) == 0;
        if (fd >= 0) close(fd);
    }
    return ok;
}

// Floor: the six trees opened raw; the uid tree walked in key order for the
// users' names (unscrambled); the passwd, shadow, kestuser.conf and
// smbpasswd trees walked raw, each line unscrambled and kept by its user, then
// formatted with snprintf in uid order; the privilege tree walked, each list record unscrambled and its
// items formatted into "name:item:item"; the five files written, fsynced and
// renamed, the folders fsynced.
void BM_RawReadFormatFloor(benchmark::State &state)
{
    int users = int(state.range(0));
    if (!WriteFiles(users) || KESTUserDBRebuild() != 0) {
        state.SkipWithError("database not built");
        return;
    }
    static const char *const kTrees[] = {".name.2668", ".shadow.2668", ".misc.2668", ".smb.2668"};
    std::string name, line, texts[5];
    std::vector<std::string> names, at;  // at: the four lines of each user, in uid order
    std::unordered_map<std::string, size_t> slot;
    char out[8192];
    for (auto _ : state) {
        DB *uid = OpenTree(".uid.2668", true), *priv = OpenTree(".appprivilege.2668", false), *tree[4];
        for (int t = 0; t < 4; ++t) tree[t] = OpenTree(kTrees[t], false);
        for (std::string &t : texts) t.clear();
        DBT k = {const_cast<char *>("#CURRENT_UID"), 12}, v;
        uint32_t current = 0;
        if (uid->get(uid, &k, &v, 0) == 0 && v.size >= 4) {
            benchscramble::Text(v.data, v.size, &line);
            memcpy(&current, line.data(), 4);
        }
        int cbHead = snprintf(out, sizeof out, "#$%s$%d$\n%s\n", "_@UID__INDEX@_", int(current),
                              "# record user misc, format \"user_name:user_privilege:user_mail\"");
        texts[2].assign(out, size_t(cbHead));
        int lines = 0;
        names.clear();
        slot.clear();
        for (int r = uid->seq(uid, &k, &v, R_FIRST); r == 0; r = uid->seq(uid, &k, &v, R_NEXT)) {
            if (static_cast<const char *>(k.data)[0] == '#') continue;
            std::string_view n = benchscramble::Text(v.data, v.size, &name);
            if (n.find('\\') != std::string_view::npos) continue;
            slot.emplace(std::string(n), names.size());
            names.emplace_back(n);
        }
        at.assign(names.size() * 4, std::string());
        for (int t = 0; t < 4; ++t)
            for (int r = tree[t]->seq(tree[t], &k, &v, R_FIRST); r == 0; r = tree[t]->seq(tree[t], &k, &v, R_NEXT)) {
                const char *key = static_cast<const char *>(k.data);
                auto it = slot.find(std::string(key, strnlen(key, k.size)));
                if (it != slot.end()) benchscramble::Text(v.data, v.size, &at[it->second * 4 + size_t(t)]);
            }
        for (size_t i = 0; i < names.size(); ++i)
            for (int t = 0; t < 4; ++t) {
                const std::string &l = at[i * 4 + size_t(t)];
                int cb = snprintf(out, sizeof out, "%s\n", l.c_str());
                texts[t].append(out, size_t(cb));
                lines += !l.empty();
            }
        for (int r = priv->seq(priv, &k, &v, R_FIRST); r == 0; r = priv->seq(priv, &k, &v, R_NEXT)) {
            if (static_cast<const char *>(k.data)[0] == '#' || v.size < 24) continue;
            benchscramble::Text(v.data, v.size, &line);
            int cb = snprintf(out, sizeof out, "%s", static_cast<const char *>(k.data));
            for (uint32_t i = 0, n = Be32(line.data() + 4); i < n; ++i)
                cb += snprintf(out + cb, sizeof out - size_t(cb), ":%s", line.data() + Be32(line.data() + 24 + 4 * i));
            out[cb++] = '\n';
            texts[4].append(out, size_t(cb));
        }
        for (DB *d : {uid, priv, tree[0], tree[1], tree[2], tree[3]}) d->close(d);
        if (lines != 4 * users || !WriteFiles(texts)) {
            state.SkipWithError("floor dump failed");
            break;
        }
    }
}
BENCHMARK(BM_RawReadFormatFloor)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// A password change of every user in one batch (KESTUserSet), beside its
// floor: the same records written into the open database with the library's
// own writer, then one dump. What the batch adds is its per-item work: the
// checks of each name, the administrators guard, the plug-in arguments.
// Each timed run starts from the same database, built untimed.
bool PrepareBatch(benchmark::State &state, int users)
{
    state.PauseTiming();
    bool ok = WriteFiles(users);
    if (ok) {
        std::ofstream g("/etc/group", std::ios::trunc);
        g << "#$_@GID__INDEX@_$65536$\nusers:x:100:\nadministrators:x:101:user0,user1\n";
        std::ofstream d("/etc/group_desc", std::ios::trunc);
        ok = g && d;
    }
    ok = ok && KESTUserDBRebuild() == 0 && KESTGroupDBRebuild() == 0;
    state.ResumeTiming();
    if (!ok) state.SkipWithError("accounts not written");
    return ok;
}

// The batch's records: every user with a new password, the rest kept.
struct BatchItems {
    std::vector<std::string> names;
    std::vector<const char *> olds;
    std::vector<KESTUSER *> users;
    KLIBMRESULT *mr = KLIBCMResultAlloc();  // the batch's results
    BatchItems(int n, int round)
    {
        for (int i = 0; i < n; ++i) names.push_back("user" + std::to_string(i));
        const std::string pass = "secret" + std::to_string(round);
        for (int i = 0; i < n; ++i) {
            KESTUSER *u = nullptr;
            const std::string home = "/var/services/homes/" + names[size_t(i)];
            const std::string gecos = "User " + std::to_string(i);
            KESTUserAlloc(&u, names[size_t(i)].c_str(), pass.c_str(), 1024u + unsigned(i), 100, gecos.c_str(),
                          home.c_str(), "/bin/sh", -1, 0, nullptr);
            users.push_back(u);
            olds.push_back(names[size_t(i)].c_str());
        }
    }
    ~BatchItems()
    {
        for (KESTUSER *u : users) KESTUserFree(u);
        KLIBCMResultFree(mr);
    }
    BatchItems(const BatchItems &) = delete;
    BatchItems &operator=(const BatchItems &) = delete;
    bool Whole() const
    {
        for (KESTUSER *u : users)
            if (u == nullptr) return false;
        return mr != nullptr;
    }
};

// Each timed run from the same database with new passwords: false from
// write(items) ends the benchmark with szFailed.
template <class Fn> void BatchRuns(benchmark::State &state, const char *szFailed, Fn write)
{
    const int users = int(state.range(0));
    int round = 0;
    for (auto _ : state) {
        if (!PrepareBatch(state, users)) break;
        state.PauseTiming();
        BatchItems items(users, ++round);
        state.ResumeTiming();
        if (!items.Whole() || !write(items)) {
            state.SkipWithError(szFailed);
            break;
        }
    }
}

void BM_UserSetBatch(benchmark::State &state)
{
    BatchRuns(state, "batch set failed", [](BatchItems &items) {
        return KESTUserSet(items.olds.data(), items.users.data(), int(items.users.size()), &items.mr) == 0;
    });
}
BENCHMARK(BM_UserSetBatch)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_UserSetFloor(benchmark::State &state)
{
    BatchRuns(state, "floor writes failed", [](BatchItems &items) {
        KESTUSERDB *db = KESTUserDBOpen();
        bool ok = db != nullptr;
        for (size_t i = 0; ok && i < items.users.size(); ++i) {
            const std::string key = Upper(items.names[i]);
            ok = KESTUserDBSet(db, key.c_str(), int(key.size()), items.users[i]) == 0;
        }
        ok = ok && KESTUserDBDump(db) == 0;
        KESTUserDBClose(db);
        return ok;
    });
}
BENCHMARK(BM_UserSetFloor)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (!benchsandbox::Enter("bench_user", {"/usr/kest", "/usr/kest/etc", "/usr/kest/etc/private"}))
        return 1;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
