// The share lookup and the share-database rebuild, each beside its floor:
// - KESTShareGet of one share among 500, beside a raw dbopen + get + close of
//   the same key;
// - KESTShareDBRebuild of a 500-share and a 5,000-share smb.conf, each beside
//   reading the file line by line and putting as many values of the same sizes
//   with raw dbopen (and the two rebuilds beside each other: linear);
//   and beside parsing the sections (key=value split, trims) and putting the
//   packed records raw;
// - KESTShareDBDump of a 500-share store, beside writing the same bytes with
//   write + fsync + rename + folder fsync, and beside a raw walk of the store
//   that formats each record with snprintf before that write.
//
// The store, the named locks and smb.conf live at their fixed paths: the run
// happens inside the test sandbox (bench_sandbox.h).
#include <benchmark/benchmark.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "bench_sandbox.h"
#include "bench_scramble.h"
#include "kest/db185.h"
#include "kest/share.h"

namespace {

constexpr int kShares = 500;

std::string ShareName(int i) { return "share" + std::to_string(i); }

// The section the system's own writer puts out for a share.
std::string Section(int i)
{
    std::string n = ShareName(i);
    return "[" + n + "]\n\tinvalid users=nobody,nobody\n\tvalid users=nobody,admin,nobody\n\tcomment=\"\"\n" +
           "\tpath=/volume1/" + n + "\n\tguest ok=yes\n\tbrowseable=yes\n\tfileindex=no\n\tmediaindex=no\n" +
           "\tedit kestacl=yes\n\tenable recycle bin=yes\n\trecycle bin admin only=no\n\thide unreadable=no\n" +
           "\tftp disable list=no\n\tftp disable modify=no\n\tftp disable download=no\n" +
           "\tread list=nobody,nobody\n\twrite list=nobody,admin,nobody\n\twriteable=yes\n";
}

bool WriteSmbConf(int nShares = kShares)
{
    FILE *fp = std::fopen(SZF_SMB_CONF, "w");
    if (fp == nullptr) return false;
    std::fputs("[global]\n\tworkgroup=WORKGROUP\n", fp);
    for (int i = 0; i < nShares; ++i) std::fputs(Section(i).c_str(), fp);
    return std::fclose(fp) == 0;
}

// A packed record of the size the store holds for share i.
size_t ValueSize(int i)
{
    std::string n = ShareName(i);
    return 4 + 52 + (n.size() + 1) + (std::string("/volume1/") + n).size() + 1 + 14 + 1 + 20 + 1 + 13 + 1;
}

void BM_ShareGet(benchmark::State &state)
{
    if (!WriteSmbConf() || KESTShareDBRebuild() != 0) {
        state.SkipWithError("store not built");
        return;
    }
    const std::string name = ShareName(kShares / 2);
    for (auto _ : state) {
        KESTSHARE *p = nullptr;
        if (KESTShareGet(name.c_str(), &p) != 0) {
            state.SkipWithError("KESTShareGet failed");
            break;
        }
        KESTShareFree(p);
    }
}
BENCHMARK(BM_ShareGet);

void BM_RawDbGetFloor(benchmark::State &state)
{
    if (!WriteSmbConf() || KESTShareDBRebuild() != 0) {
        state.SkipWithError("store not built");
        return;
    }
    std::string key = ShareName(kShares / 2);
    for (char &c : key) c = char(std::toupper(static_cast<unsigned char>(c)));
    for (auto _ : state) {
        DB *db = dbopen(SZF_SHARE_DB, O_RDWR, 0644, DB_BTREE, nullptr);
        DBT k = {key.data(), key.size() + 1}, v = {};
        if (db == nullptr || db->get(db, &k, &v, 0) != 0) {
            state.SkipWithError("raw get failed");
            if (db) db->close(db);
            break;
        }
        benchmark::DoNotOptimize(v.data);
        db->close(db);
    }
}
BENCHMARK(BM_RawDbGetFloor);

void BM_ShareDBRebuild(benchmark::State &state)
{
    if (!WriteSmbConf(int(state.range(0)))) {
        state.SkipWithError("no smb.conf");
        return;
    }
    for (auto _ : state) {
        if (KESTShareDBRebuild() != 0) {
            state.SkipWithError("rebuild failed");
            break;
        }
    }
}
BENCHMARK(BM_ShareDBRebuild)->Arg(kShares)->Arg(10 * kShares)->Unit(benchmark::kMillisecond);

void BM_RawBuildFloor(benchmark::State &state)
{
    const int nShares = int(state.range(0));
    if (!WriteSmbConf(nShares)) {
        state.SkipWithError("no smb.conf");
        return;
    }
    const char *path = "/tmp/bench_raw.db";
    std::string value(4096, 'v');
    for (auto _ : state) {
        unlink(path);
        FILE *fp = std::fopen(SZF_SMB_CONF, "r");
        DB *db = dbopen(path, O_RDWR | O_CREAT, 0644, DB_BTREE, nullptr);
        if (fp == nullptr || db == nullptr) {
            state.SkipWithError("raw build failed");
            if (fp) std::fclose(fp);
            if (db) db->close(db);
            break;
        }
        char *line = nullptr;
        size_t cb = 0;
        while (getline(&line, &cb, fp) >= 0) benchmark::DoNotOptimize(line);
        free(line);
        std::fclose(fp);
        for (int i = 0; i < nShares; ++i) {
            std::string key = ShareName(i);
            DBT k = {key.data(), key.size() + 1}, v = {value.data(), ValueSize(i)};
            db->put(db, &k, &v, 0);
        }
        db->close(db);
    }
}
BENCHMARK(BM_RawBuildFloor)->Arg(kShares)->Arg(10 * kShares)->Unit(benchmark::kMillisecond);

std::string_view Trim(std::string_view s)
{
    size_t b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
    return b == std::string_view::npos ? std::string_view() : s.substr(b, e - b + 1);
}

// The record of one section in the store's layout: a zero word, the 52-byte
// head of words (string offsets, type, browseable, ftp, status, lengths, key
// length) and the six strings stored from the end.
void Pack(std::string *rec, const std::string_view (&str)[6], uint32_t status)
{
    size_t image = 52;
    for (std::string_view s : str) image += s.empty() ? 0 : s.size() + 1;
    rec->assign(4 + image, '\0');
    char *img = rec->data() + 4;
    size_t end = image;
    uint32_t words[13] = {};
    for (int i = 0; i < 6; ++i) {
        words[i] = uint32_t(image - 1);
        if (!str[i].empty()) {
            end -= str[i].size() + 1;
            memcpy(img + end, str[i].data(), str[i].size());
            words[i] = uint32_t(end);
        }
    }
    words[6] = 1, words[7] = 1, words[9] = status, words[10] = uint32_t(4 + image), words[11] = uint32_t(image);
    memcpy(rec->data() + 4, words, sizeof words);
}

// Floor: smb.conf read line by line, section headers found, each key=value
// line split at its '=' and both sides trimmed, each share's record packed
// from its values, scrambled and put raw (upper-cased name) into a fresh store that is
// then renamed into place.
void BM_ParseSectionsPutFloor(benchmark::State &state)
{
    const int nShares = int(state.range(0));
    if (!WriteSmbConf(nShares)) {
        state.SkipWithError("no smb.conf");
        return;
    }
    const char *tmp = "/tmp/bench_parse.db.tmp", *path = "/tmp/bench_parse.db";
    std::string rec;
    static const char *const kFields[] = {"comment", "path", "invalid users", "write list", "read list"};
    for (auto _ : state) {
        unlink(tmp);
        FILE *fp = std::fopen(SZF_SMB_CONF, "re");
        DB *db = dbopen(tmp, O_RDWR | O_CREAT | O_EXCL, 0644, DB_BTREE, nullptr);
        if (fp == nullptr || db == nullptr) {
            state.SkipWithError("floor build failed");
            if (fp) std::fclose(fp);
            if (db) db->close(db);
            break;
        }
        std::string name, key;
        std::vector<std::pair<std::string, std::string>> pairs;
        int put = 0;
        auto store = [&] {
            if (name.empty() || name == "global") return;
            std::string_view str[6] = {name};
            uint32_t status = 0;
            for (const auto &[k, v] : pairs) {
                for (int f = 0; f < 5; ++f)
                    if (k == kFields[f]) str[f + 1] = v;
                if (k == "fileindex" && v == "yes") status |= KEST_SHARE_ST_FILEINDEX;
                if (k == "enable recycle bin" && v == "yes") status |= KEST_SHARE_ST_RECYCLE;
            }
            Pack(&rec, str, status);
            benchscramble::Apply(rec.data(), 0, rec.size(), rec.data());
            key = name;
            for (char &c : key) c = char(std::toupper(static_cast<unsigned char>(c)));
            DBT k = {key.data(), key.size() + 1}, v = {rec.data(), rec.size()};
            put += db->put(db, &k, &v, 0) == 0;
        };
        char *line = nullptr;
        size_t cb = 0;
        ssize_t n;
        while ((n = getline(&line, &cb, fp)) >= 0) {
            std::string_view l = Trim(std::string_view(line, size_t(n)));
            if (l.size() >= 2 && l.front() == '[' && l.back() == ']') {
                store();
                name.assign(Trim(l.substr(1, l.size() - 2)));
                pairs.clear();
                continue;
            }
            size_t eq = l.find('=');
            if (l.empty() || l[0] == '#' || l[0] == ';' || eq == std::string_view::npos) continue;
            pairs.emplace_back(Trim(l.substr(0, eq)), Trim(l.substr(eq + 1)));
        }
        store();
        free(line);
        std::fclose(fp);
        if (db->close(db) != 0 || put != nShares || rename(tmp, path) != 0) {
            state.SkipWithError("floor build failed");
            break;
        }
    }
}
BENCHMARK(BM_ParseSectionsPutFloor)->Arg(kShares)->Arg(10 * kShares)->Unit(benchmark::kMillisecond);

void BM_ShareDBDump(benchmark::State &state)
{
    KESTSHAREDB *pDb = nullptr;
    if (!WriteSmbConf() || KESTShareDBRebuild() != 0 || KESTShareDBOpen(&pDb, SZF_SHARE_DB) < 0) {
        state.SkipWithError("store not built");
        return;
    }
    for (auto _ : state) {
        if (KESTShareDBDump(pDb) != 0) {
            state.SkipWithError("dump failed");
            break;
        }
    }
    KESTShareDBClose(pDb);
}
BENCHMARK(BM_ShareDBDump)->Unit(benchmark::kMillisecond);

// smb.conf written whole beside itself, fsynced, renamed over it, its folder
// fsynced.
bool WriteRename(const std::string &text)
{
    const char *tmp = "/usr/kest/etc/smb.conf.floor";
    int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = fd >= 0 && write(fd, text.data(), text.size()) == ssize_t(text.size()) && fsync(fd) == 0;
    if (fd >= 0) close(fd);
    ok = ok && rename(tmp, SZF_SMB_CONF) == 0;
    int dir = open("/usr/kest/etc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ok = ok && dir >= 0 && fsync(dir) == 0;
    if (dir >= 0) close(dir);
    return ok;
}

void BM_WriteRenameFloor(benchmark::State &state)
{
    std::string text = "[global]\n\tworkgroup=WORKGROUP\n";
    for (int i = 0; i < kShares; ++i) text += Section(i);
    for (auto _ : state) {
        if (!WriteRename(text)) {
            state.SkipWithError("floor write failed");
            break;
        }
    }
}
BENCHMARK(BM_WriteRenameFloor)->Unit(benchmark::kMillisecond);

// A list as smb.conf holds it: "nobody,<list>,nobody".
int ListText(char *out, size_t cb, const char *szList)
{
    return snprintf(out, cb, "nobody,%s%snobody", szList, *szList ? "," : "");
}

// Floor: a raw cursor walk of the store, each share's record unscrambled, read field by
// field from its words and strings and its 19 lines formatted with snprintf
// into one text, written, fsynced and renamed over smb.conf, folder fsynced.
void BM_RawWalkFormatFloor(benchmark::State &state)
{
    if (!WriteSmbConf() || KESTShareDBRebuild() != 0) {
        state.SkipWithError("store not built");
        return;
    }
    std::string text, plain;
    auto yn = [](uint32_t v, uint32_t bit) { return (v & bit) ? "yes" : "no"; };
    for (auto _ : state) {
        DB *db = dbopen(SZF_SHARE_DB, O_RDONLY, 0644, DB_BTREE, nullptr);
        if (db == nullptr) {
            state.SkipWithError("raw open failed");
            break;
        }
        text.assign("[global]\n\tworkgroup=WORKGROUP\n");
        int shares = 0;
        DBT k, v;
        for (int r = db->seq(db, &k, &v, R_FIRST); r == 0; r = db->seq(db, &k, &v, R_NEXT)) {
            if (k.size == 0 || static_cast<const char *>(k.data)[0] == '#' || v.size < 56) continue;
            plain.resize(v.size + 1);
            benchscramble::Apply(v.data, 0, v.size, plain.data());
            const char *rec = plain.data();
            uint32_t w[13];
            memcpy(w, rec + 4, sizeof w);
            const char *str[6];
            for (int i = 0; i < 6; ++i) str[i] = rec + 4 + w[i];
            char deny[1024], valid[2048], ro[1024], rw[1024], both[1024];
            snprintf(both, sizeof both, "%s%s%s", str[5], *str[5] && *str[4] ? "," : "", str[4]);
            ListText(deny, sizeof deny, str[3]);
            ListText(valid, sizeof valid, both);
            ListText(ro, sizeof ro, str[5]);
            ListText(rw, sizeof rw, str[4]);
            char section[8192];
            int n = snprintf(section, sizeof section,
                             "[%s]\n\tinvalid users=%s\n\tvalid users=%s\n\tcomment=\"%s\"\n\tpath=%s\n"
                             "\tguest ok=%s\n\tbrowseable=%s\n\tfileindex=%s\n\tmediaindex=%s\n"
                             "\tedit kestacl=%s\n\tenable recycle bin=%s\n\trecycle bin admin only=%s\n"
                             "\thide unreadable=%s\n\tftp disable list=%s\n\tftp disable modify=%s\n"
                             "\tftp disable download=%s\n\tread list=%s\n\twrite list=%s\n\twriteable=%s\n",
                             str[0], deny, valid, str[1], str[2], w[6] ? "yes" : "no", w[7] ? "yes" : "no",
                             yn(w[9], KEST_SHARE_ST_FILEINDEX), yn(w[9], KEST_SHARE_ST_MEDIAINDEX),
                             yn(w[9], KEST_SHARE_ST_ACL_EDIT), yn(w[9], KEST_SHARE_ST_RECYCLE),
                             yn(w[9], KEST_SHARE_ST_RECYCLE_ADMIN), yn(w[9], KEST_SHARE_ST_HIDE_UNREAD),
                             yn(uint32_t(w[8]), KEST_SHARE_FTP_NO_LIST), yn(uint32_t(w[8]), KEST_SHARE_FTP_NO_MODIFY),
                             yn(uint32_t(w[8]), KEST_SHARE_FTP_NO_DOWNLOAD), ro, rw, w[6] ? "yes" : "no");
            text.append(section, size_t(n));
            ++shares;
        }
        db->close(db);
        if (shares != kShares || !WriteRename(text)) {
            state.SkipWithError("floor dump failed");
            break;
        }
    }
}
BENCHMARK(BM_RawWalkFormatFloor)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (!benchsandbox::Enter("bench_share", {"/usr/kest", "/usr/kest/etc"}))
        return 1;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
