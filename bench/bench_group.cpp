// The group-database rebuild from /etc/group of 1,000 and 10,000 groups (three
// members each, from a 10,000-user database), beside its floor: the same keys
// and values put with raw KLIBCBdbSet into three fresh stores plus one raw get
// per member from the user name tree; and the valid-user list of 1,000 and
// 10,000 names. The group dump and the user and group listings are also set
// beside floors that read the trees raw, unscramble what they use and format
// or list it themselves.
//
// The databases and the account files live at fixed paths: the run happens inside the test
// sandbox (bench_sandbox.h).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_sandbox.h"
#include "bench_scramble.h"
#include "kest/bdb.h"
#include "kest/db185.h"
#include "kest/group.h"
#include "kest/user.h"

namespace {

// Not a constant: the listing benchmarks set it to 4,000 before writing the accounts and put
// 10,000 back at their end. Member and WriteAccounts read it at each call.
int kUsers = 10000;

// Gives each group three consecutive users, wrapping at the end of the user range. With 10,000
// users, group 1 has user3, user4 and user5, and group 3333 has user9999, user0 and user1.
std::string Member(int g, int k) { return "user" + std::to_string((g * 3 + k) % kUsers); }

// Replaces the four account files and opens the user database once. The group database is left
// alone, so a benchmark that needs it to match the new files calls KESTGroupDBRebuild afterwards.
bool WriteAccounts(int groups)
{
    std::ostringstream pw, sh, gr, desc;
    for (int i = 0; i < kUsers; ++i) {
        std::string n = "user" + std::to_string(i);
        // Ids start at 1024, so user0 is the first id that the id < 1024 test in BM_RawEnumFloor
        // does not hide.
        pw << n << ":x:" << 1024 + i << ":100::/var/services/homes/" << n << ":/bin/sh\n";
        sh << n << ":*:20000:0:99999:7:::\n";
    }
    // The index line carries the id after the last one handed out: for 1,000 groups the ids are
    // 65536 to 66535 and the line says 66536. BM_GroupRawFloor skips it because of its leading
    // '#'.
    gr << "#$_@GID__INDEX@_$" << 65536 + groups << "$\n";
    for (int g = 0; g < groups; ++g) {
        // Group 1 becomes "group1:x:65537:user3,user4,user5".
        gr << "group" << g << ":x:" << 65536 + g << ":" << Member(g, 0) << "," << Member(g, 1) << ","
           << Member(g, 2) << "\n";
        desc << "group" << g << ":Group number " << g << "\n";
    }
    const std::pair<const char *, std::string> files[] = {
        {"/etc/passwd", pw.str()}, {"/etc/shadow", sh.str()}, {SZF_GROUP, gr.str()}, {SZF_GROUP_DESC, desc.str()}};
    for (const auto &[path, text] : files) {
        std::ofstream f(path, std::ios::trunc);
        f << text;
        if (!f) return false;
    }
    // The user database is built once, outside the timed loops.
    KESTUSERDB *db = KESTUserDBOpen();
    KESTUserDBClose(db);
    return db != nullptr;
}

void BM_GroupDBRebuild(benchmark::State &state)
{
    if (!WriteAccounts(int(state.range(0)))) {
        state.SkipWithError("account files not written");
        return;
    }
    for (auto _ : state) {
        if (KESTGroupDBRebuild() != 0) {
            state.SkipWithError("rebuild failed");
            break;
        }
    }
    // The rate is groups times iterations divided by time, and kInvert turns it into seconds per
    // group. For example, 10 passes over 1,000 groups in 2 seconds are 5,000 groups per second,
    // shown as 0.0002.
    state.counters["s_per_item"] =
        benchmark::Counter(double(state.range(0)), benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}
BENCHMARK(BM_GroupDBRebuild)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Makes the form in which names serve as keys of the raw stores. The cast is needed because
// toupper is undefined for negative char values.
std::string Upper(std::string s)
{
    for (char &c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

void BM_GroupRawFloor(benchmark::State &state)
{
    const int groups = int(state.range(0));
    if (!WriteAccounts(groups)) {
        state.SkipWithError("account files not written");
        return;
    }
    // The text files are read into memory before the loop, so the floor times only the work on the
    // stores and on the lines.
    std::vector<std::string> groupLines, descLines;
    for (auto [path, out] : {std::pair{SZF_GROUP, &groupLines}, std::pair{SZF_GROUP_DESC, &descLines}}) {
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line))
            if (!line.empty() && line[0] != '#') out->push_back(line);
    }
    // Opened once and shared by all passes, since the floor only reads user records.
    KLIBBDB *users = KLIBCBdbOpen((std::string(SZ_USER_DB_BASE) + ".name.2668").c_str(), O_RDONLY, 0);
    for (auto _ : state) {
        KLIBBDB *db[3] = {};
        // Store 0 maps names to lines, 1 maps ids to names and 2 maps names to descriptions. Each
        // file is unlinked first so that every pass fills an empty store, and only the id store
        // accepts duplicate keys.
        for (int t = 0; t < 3; ++t) {
            std::string path = "/tmp/bench_group_raw." + std::to_string(t);
            unlink(path.c_str());
            db[t] = KLIBCBdbOpen(path.c_str(), O_RDWR | O_CREAT, t == 1 ? KLIBBDB_TYPE_DUP : 0);
        }
        for (const std::string &line : groupLines) {
            // c1 is the first colon and c3 the third. In "group1:x:65537:user3,user4,user5" they
            // are 6 and 14, so the members start at 15.
            size_t c1 = line.find(':'), c3 = line.find(':', line.find(':', c1 + 1) + 1);
            std::string key = Upper(line.substr(0, c1));
            // When no comma is left, e becomes the line's length and b ends one past it, which
            // stops the loop. An empty member list still makes one pass, with an empty name.
            for (size_t b = c3 + 1; b <= line.size();) {
                size_t e = line.find(',', b);
                if (e == std::string::npos) e = line.size();
                std::string m = Upper(line.substr(b, e - b));
                char *v = nullptr;
                size_t cv = 0;
                // Only the cost of the lookup matters, so the value is freed unread. The key
                // length includes the terminating NUL, as it does for the keys stored below.
                KLIBCBdbGet(users, m.c_str(), m.size() + 1, &v, &cv);
                KLIBCBdbFree(v);
                b = e + 1;
            }
            KLIBCBdbSet(db[0], key.c_str(), key.size() + 1, line.c_str(), line.size() + 1);
            // Sixteen digits and a NUL. Zero padding makes byte order agree with numeric order:
            // 65537 becomes "0000000000065537".
            char idKey[17];
            // stoul starts after the second colon and stops by itself at the third.
            std::snprintf(idKey, sizeof idKey, "%016u", unsigned(std::stoul(line.substr(line.find(':', c1 + 1) + 1))));
            KLIBCBdbSet(db[1], idKey, sizeof idKey, key.c_str(), key.size() + 1);
        }
        for (const std::string &line : descLines) {
            std::string key = Upper(line.substr(0, line.find(':')));
            KLIBCBdbSet(db[2], key.c_str(), key.size() + 1, line.c_str(), line.size() + 1);
        }
        // Closing is inside the timed loop, so its cost belongs to each pass.
        for (KLIBBDB *d : db) KLIBCBdbClose(d);
    }
    KLIBCBdbClose(users);
    state.counters["s_per_item"] =
        benchmark::Counter(double(groups), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GroupRawFloor)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ValidUserList2(benchmark::State &state)
{
    const int names = int(state.range(0));
    if (!WriteAccounts(1000)) {
        state.SkipWithError("account files not written");
        return;
    }
    std::string list;
    // 7919 shares no factor with 10,000, so up to 10,000 names come out distinct and in scattered
    // order: User0, User7919, User5838. The capital U differs from the accounts' lower-case names.
    for (int i = 0; i < names; ++i) list += (i ? ",User" : "User") + std::to_string(i * 7919 % kUsers);
    KESTUSERDB *users = KESTUserDBOpen();
    KESTGROUPDB *groups = KESTGroupDBOpen();
    // The same buffer pointer and size go into every pass, and the buffer is freed once after the
    // loop.
    char *out = nullptr;
    size_t cb = 0;
    for (auto _ : state) {
        if (KESTUserGetValidUserList2(list.c_str(), &out, &cb, groups, users) != 0) {
            state.SkipWithError("list failed");
            break;
        }
    }
    std::free(out);
    KESTGroupDBClose(groups);
    KESTUserDBClose(users);
    state.counters["s_per_item"] =
        benchmark::Counter(double(names), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ValidUserList2)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_GroupDBDump(benchmark::State &state)
{
    // The accounts must be written before the rebuild, which || guarantees. Both stay outside the
    // timed loop.
    if (!WriteAccounts(int(state.range(0))) || KESTGroupDBRebuild() != 0) {
        state.SkipWithError("database not built");
        return;
    }
    KESTGROUPDB *db = KESTGroupDBOpen();
    for (auto _ : state) {
        if (db == nullptr || KESTGroupDBDump(db) != 0) {
            state.SkipWithError("dump failed");
            break;
        }
    }
    KESTGroupDBClose(db);
}
BENCHMARK(BM_GroupDBDump)->Arg(3000)->Unit(benchmark::kMillisecond);

// The same two files' bytes from memory: write, fsync, rename, folder fsync.
void BM_GroupDumpFloor(benchmark::State &state)
{
    if (!WriteAccounts(int(state.range(0))) || KESTGroupDBRebuild() != 0) {
        state.SkipWithError("database not built");
        return;
    }
    KESTGROUPDB *db = KESTGroupDBOpen();
    // One real dump first, so that the bytes read back below are those that KESTGroupDBDump
    // writes.
    if (db == nullptr || KESTGroupDBDump(db) != 0) {
        state.SkipWithError("dump failed");
        return;
    }
    KESTGroupDBClose(db);
    std::vector<std::pair<std::string, std::string>> files;
    for (const char *path : {SZF_GROUP, SZF_GROUP_DESC}) {
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        files.emplace_back(path, ss.str());
    }
    for (auto _ : state) {
        for (const auto &[path, text] : files) {
            std::string tmp = path + ".floor";
            int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || write(fd, text.data(), text.size()) != ssize_t(text.size()) || fsync(fd) != 0)
                state.SkipWithError("floor write failed");
            if (fd >= 0) close(fd);
            // The result goes to a ".floorcopy" name, so the account files themselves are not
            // replaced.
            rename(tmp.c_str(), (path + ".floorcopy").c_str());
        }
        // One folder fsync after both renames, not one for each file.
        int dir = open("/etc", O_RDONLY | O_DIRECTORY);
        fsync(dir);
        close(dir);
    }
}
BENCHMARK(BM_GroupDumpFloor)->Arg(3000)->Unit(benchmark::kMillisecond);

// The web pages' listings: 4,000 users and 2,000 groups, beside a raw dbopen
// cursor walk over the same name trees.
void BM_UserEnum(benchmark::State &state)
{
    kUsers = 4000;
    if (!WriteAccounts(2000)) {
        state.SkipWithError("account files not written");
        return;
    }
    for (auto _ : state) {
        // The list is allocated and freed in every pass, so both are timed. It is passed by
        // address, and the pointer freed is whatever the call left in l.
        KLIBSZLIST *l = KLIBCSzListAlloc(512);
        if (KESTUserEnum(&l, KEST_USER_TYPE_LOCAL) < 4000 - 1) state.SkipWithError("enum failed");
        KLIBCSzListFree(l);
    }
    kUsers = 10000;
}
BENCHMARK(BM_UserEnum)->Unit(benchmark::kMillisecond);

void BM_GroupEnum(benchmark::State &state)
{
    kUsers = 4000;
    if (!WriteAccounts(2000) || KESTGroupDBRebuild() != 0) {
        state.SkipWithError("database not built");
        return;
    }
    for (auto _ : state) {
        KLIBSZLIST *l = KLIBCSzListAlloc(512);
        // All 2,000 generated groups have ids from 65536 up, so a shorter listing means that some
        // were lost.
        if (KESTGroupEnum(&l, KEST_USER_TYPE_LOCAL) < 2000) state.SkipWithError("enum failed");
        KLIBCSzListFree(l);
    }
    kUsers = 10000;
}
BENCHMARK(BM_GroupEnum)->Unit(benchmark::kMillisecond);

// Opens one tree read-only; the caller closes it. With dup set, the zeroed BTREEINFO leaves
// everything but R_DUP at its default.
DB *OpenTree(const char *base, const char *suffix, bool dup)
{
    BTREEINFO info = {};
    info.flags = R_DUP;
    return dbopen((std::string(base) + suffix).c_str(), O_RDONLY, 0600, DB_BTREE, dup ? &info : nullptr);
}

// Floor: the id, name and description trees opened raw; the index line from
// the id tree's "#CURRENT_GID"; the id tree walked in key order, each group's
// name unscrambled, its line and description got raw from their trees,
// unscrambled and formatted with snprintf; both files written, fsynced and
// renamed, the folder fsynced.
void BM_RawReadFormatFloor(benchmark::State &state)
{
    if (!WriteAccounts(int(state.range(0))) || KESTGroupDBRebuild() != 0) {
        state.SkipWithError("database not built");
        return;
    }
    // Kept outside the loop so that later passes can reuse the memory already allocated.
    std::string name, line, texts[2];
    char out[8192];
    for (auto _ : state) {
        DB *id = OpenTree(SZ_GROUP_DB_BASE, ".id.2668", true), *names = OpenTree(SZ_GROUP_DB_BASE, ".name.2668", false),
           *descs = OpenTree(SZ_GROUP_DB_BASE, ".desc.2668", false);
        // The length 12 covers just the characters of this key, without a NUL, unlike the name
        // keys further down.
        DBT k = {const_cast<char *>("#CURRENT_GID"), 12}, v;
        int32_t current = 0;
        // A missing record or one of another size leaves current at 0. memcpy is used because the
        // bytes need not be aligned for an int32_t.
        if (id->get(id, &k, &v, 0) == 0 && v.size == 4) {
            benchscramble::Text(v.data, v.size, &line);
            memcpy(&current, line.data(), 4);
        }
        texts[0].assign(out, size_t(snprintf(out, sizeof out, "#$%s$%d$\n", "_@GID__INDEX@_", current)));
        texts[1].clear();
        int groups = 0;
        for (int r = id->seq(id, &k, &v, R_FIRST); r == 0; r = id->seq(id, &k, &v, R_NEXT)) {
            // Bookkeeping records such as "#CURRENT_GID" are in the same tree and are not groups.
            if (static_cast<const char *>(k.data)[0] == '#') continue;
            std::string_view n = benchscramble::Text(v.data, v.size, &name);
            if (n.find('\\') != std::string_view::npos) continue;
            // A separate key and val keep the cursor's k and v untouched by the two lookups. The
            // unscrambled name is the key for both trees.
            DBT key = {name.data(), n.size() + 1}, val;
            for (int f = 0; f < 2; ++f) {
                DB *tree = f == 0 ? names : descs;
                // A group without a record in one tree is left out of that file only.
                if (tree->get(tree, &key, &val, 0) != 0) continue;
                std::string_view l = benchscramble::Text(val.data, val.size, &line);
                // snprintf returns the full length even if it had to cut the text, so a line with
                // its newline must stay below 8,192 bytes. A line such as
                // "group2999:x:68535:user8997,user8998,user8999" takes 45.
                texts[f].append(out, size_t(snprintf(out, sizeof out, "%.*s\n", int(l.size()), l.data())));
                // Counts a group once, when its line is found in the name tree, for the check
                // against the expected number below.
                groups += f == 0;
            }
        }
        for (DB *d : {id, names, descs}) d->close(d);
        bool ok = groups == state.range(0);
        for (int f = 0; f < 2; ++f) {
            std::string path = f == 0 ? SZF_GROUP : SZF_GROUP_DESC, tmp = path + ".floor";
            int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            ok = ok && fd >= 0 && write(fd, texts[f].data(), texts[f].size()) == ssize_t(texts[f].size()) &&
                 fsync(fd) == 0;
            if (fd >= 0) close(fd);
            ok = ok && rename(tmp.c_str(), (path + ".floorcopy").c_str()) == 0;
        }
        int dir = open("/etc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ok = ok && dir >= 0 && fsync(dir) == 0;
        if (dir >= 0) close(dir);
        if (!ok) {
            state.SkipWithError("floor dump failed");
            break;
        }
    }
}
BENCHMARK(BM_RawReadFormatFloor)->Arg(3000)->Unit(benchmark::kMillisecond);

// Floor of the listings: the name tree walked raw, each value unscrambled up
// to its third ':' (name, password, id), the id read, the hidden ones left
// out, the name pushed to a list.
void BM_RawEnumFloor(benchmark::State &state)
{
    kUsers = 4000;
    if (!WriteAccounts(2000) || KESTGroupDBRebuild() != 0) {
        state.SkipWithError("database not built");
        return;
    }
    // Argument 1 walks the group tree and 0 the user tree.
    const bool groups = state.range(0) == 1;
    const std::string tree = std::string(groups ? SZ_GROUP_DB_BASE : SZ_USER_DB_BASE) + ".name.2668";
    std::string head;
    for (auto _ : state) {
        std::vector<std::string> list;
        DB *db = dbopen(tree.c_str(), O_RDONLY, 0600, DB_BTREE, nullptr);
        DBT k, v;
        for (int r = db->seq(db, &k, &v, R_FIRST); r == 0; r = db->seq(db, &k, &v, R_NEXT)) {
            if (static_cast<const char *>(k.data)[0] == '#') continue;
            head.resize(v.size + 1);
            size_t n = 0, colons = 0, c1 = 0, c2 = 0;
            // Values are unscrambled 32 bytes at a time and only until the third colon, so a long
            // member list costs nothing. In "group1:x:65537:user3,user4,user5" that colon is at
            // 14, and one step is enough.
            while (n < v.size && colons < 3) {
                size_t step = std::min<size_t>(32, v.size - n);
                benchscramble::Apply(v.data, n, step, head.data());
                for (size_t e = n + step; n < e && colons < 3; ++n)
                    if (head[n] == ':' && ++colons == 1) c1 = n;
                    else if (head[n] == ':' && colons == 2) c2 = n;
            }
            // Without a second colon there is no id to read.
            if (colons < 2) continue;
            // Starts after the second colon; strtoul stops at the colon that ends the id.
            unsigned long id = strtoul(head.data() + c2 + 1, nullptr, 10);
            std::string_view name(head.data(), c1);
            // Groups up to 65535 are hidden, except a nonzero id that is 102 or belongs to "users"
            // or "administrators". Users below 1024 are hidden, except 1022. The generated
            // accounts start at 65536 and 1024, just past both limits.
            bool hidden = groups ? (id == 0 && name != "root") || (id <= 65535 && name != "users" &&
                                                                    name != "administrators" && id != 102)
                                 : (id == 0 && name != "root") || (id < 1024 && id != 1022);
            if (!hidden) list.emplace_back(name);
        }
        db->close(db);
        // The same minimum counts as in BM_GroupEnum and BM_UserEnum, so the floor cannot look
        // fast by listing less.
        if (list.size() < (groups ? 2000u : 3999u)) {
            state.SkipWithError("floor listing failed");
            break;
        }
        benchmark::DoNotOptimize(list.data());
    }
    kUsers = 10000;
}
BENCHMARK(BM_RawEnumFloor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The bare cursor walk, with nothing unscrambled or listed. The gap between this and
// BM_RawEnumFloor is the price of decoding, filtering and building the list.
void BM_RawWalkFloor(benchmark::State &state)
{
    kUsers = 4000;
    if (!WriteAccounts(2000) || KESTGroupDBRebuild() != 0) {
        state.SkipWithError("database not built");
        return;
    }
    const std::string tree = state.range(0) == 0 ? std::string(SZ_USER_DB_BASE) + ".name.2668"
                                                 : std::string(SZ_GROUP_DB_BASE) + ".name.2668";
    for (auto _ : state) {
        DB *db = dbopen(tree.c_str(), O_RDONLY, 0600, DB_BTREE, nullptr);
        DBT k, v;
        size_t n = 0;
        // Adding up the sizes gives the walk a result that DoNotOptimize can keep alive.
        for (int r = db->seq(db, &k, &v, R_FIRST); r == 0; r = db->seq(db, &k, &v, R_NEXT)) n += v.size;
        benchmark::DoNotOptimize(n);
        db->close(db);
    }
    kUsers = 10000;
}
BENCHMARK(BM_RawWalkFloor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Has to come first, since the benchmarks overwrite fixed paths such as /etc/passwd and
    // /etc/shadow.
    if (!benchsandbox::Enter("bench_group", {"/usr/kest", "/usr/kest/etc", "/usr/kest/etc/private"})) return 1;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
