// The record store's cost over the raw B-tree calls: 100,000 puts and 100,000
// gets through KLIBCBdbSet/KLIBCBdbGet beside the same through dbopen's
// put/get; and open + one get + close of a 1 MiB store, where the library
// checks the whole file only when it is new to the checker or has changed,
// beside dbopen, get and close; and the first open after a change of a
// 10,000-record store, beside reading the file once and the raw open and close.
// Runs inside the test sandbox: the checker's verdicts live under /run.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_sandbox.h"
#include "kest/bdb.h"

namespace {

constexpr int kRecords = 100000;
constexpr int kMibRecords = 8500;  // about 1 MiB of store file
constexpr int kChangedRecords = 10000;

struct Data {
    std::vector<std::string> keys;
    std::string value;
    std::string dir;
    Data()
    {
        char tmpl[] = "/tmp/bench_bdb.XXXXXX";
        if (nullptr == mkdtemp(tmpl))
            abort();
        dir = tmpl;
        for (int i = 0; i < kRecords; ++i) {
            char sz[32];
            int n = snprintf(sz, sizeof(sz), "user%06d", (i * 7919) % kRecords);
            keys.emplace_back(sz, size_t(n) + 1);  // with the NUL, as callers store them
        }
        value = std::string("uid=1024:gid=100:home=/volume1/homes/someone:shell=/bin/sh:flags=0x0017");
        value.push_back('\0');
    }
    ~Data()
    {
        unlink((dir + "/lib.db").c_str());
        unlink((dir + "/raw.db").c_str());
        unlink((dir + "/mib.db").c_str());
        unlink((dir + "/ten.db").c_str());
        rmdir(dir.c_str());
    }
};

Data &TheData()
{
    static Data d;
    return d;
}

void BM_PutLibrary(benchmark::State &state)
{
    Data &d = TheData();
    std::string path = d.dir + "/lib.db";
    for (auto _ : state) {
        state.PauseTiming();
        unlink(path.c_str());
        KLIBBDB *p = KLIBCBdbOpen(path.c_str(), O_RDWR | O_CREAT, 0);
        state.ResumeTiming();
        for (const std::string &k : d.keys)
            if (0 != KLIBCBdbSet(p, k.data(), k.size(), d.value.data(), d.value.size()))
                abort();
        state.PauseTiming();
        KLIBCBdbClose(p);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_PutRaw(benchmark::State &state)
{
    Data &d = TheData();
    std::string path = d.dir + "/raw.db";
    for (auto _ : state) {
        state.PauseTiming();
        unlink(path.c_str());
        DB *p = dbopen(path.c_str(), O_RDWR | O_CREAT, 0644, DB_BTREE, nullptr);
        state.ResumeTiming();
        for (const std::string &k : d.keys) {
            DBT key = {const_cast<char *>(k.data()), k.size()};
            DBT val = {const_cast<char *>(d.value.data()), d.value.size()};
            if (0 != p->put(p, &key, &val, 0))
                abort();
        }
        state.PauseTiming();
        p->close(p);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_GetLibrary(benchmark::State &state)
{
    Data &d = TheData();
    std::string path = d.dir + "/lib.db";
    unlink(path.c_str());
    KLIBBDB *p = KLIBCBdbOpen(path.c_str(), O_RDWR | O_CREAT, 0);
    for (const std::string &k : d.keys)
        KLIBCBdbSet(p, k.data(), k.size(), d.value.data(), d.value.size());
    char *pBuf = nullptr;
    size_t cb = 0;
    for (auto _ : state) {
        for (const std::string &k : d.keys)
            if (0 != KLIBCBdbGet(p, k.data(), k.size(), &pBuf, &cb))
                abort();
        benchmark::DoNotOptimize(pBuf);
    }
    KLIBCBdbFree(pBuf);
    KLIBCBdbClose(p);
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_GetRaw(benchmark::State &state)
{
    Data &d = TheData();
    std::string path = d.dir + "/raw.db";
    unlink(path.c_str());
    DB *p = dbopen(path.c_str(), O_RDWR | O_CREAT, 0644, DB_BTREE, nullptr);
    for (const std::string &k : d.keys) {
        DBT key = {const_cast<char *>(k.data()), k.size()};
        DBT val = {const_cast<char *>(d.value.data()), d.value.size()};
        p->put(p, &key, &val, 0);
    }
    for (auto _ : state) {
        for (const std::string &k : d.keys) {
            DBT key = {const_cast<char *>(k.data()), k.size()};
            DBT val = {};
            if (0 != p->get(p, &key, &val, 0))
                abort();
            benchmark::DoNotOptimize(val.data);
        }
    }
    p->close(p);
    state.SetItemsProcessed(state.iterations() * kRecords);
}

// A store of the first n records written by the library; its path.
std::string WriteStore(const char *szName, int n)
{
    Data &d = TheData();
    std::string path = d.dir + "/" + szName;
    KLIBBDB *p = KLIBCBdbOpen(path.c_str(), O_RDWR | O_CREAT, 0);
    for (int i = 0; i < n; ++i)
        if (0 != KLIBCBdbSet(p, d.keys[i].data(), d.keys[i].size(), d.value.data(), d.value.size()))
            abort();
    KLIBCBdbClose(p);
    return path;
}

// A store of about 1 MiB; its path.
const std::string &MibStore()
{
    static const std::string path = [] {
        std::string made = WriteStore("mib.db", kMibRecords);
        struct stat st;
        if (0 != stat(made.c_str(), &st) || st.st_size < (1 << 20) - 65536 || st.st_size > (1 << 20) + 65536)
            abort();
        return made;
    }();
    return path;
}

void BM_OpenGetCloseLibrary(benchmark::State &state)
{
    const std::string &path = MibStore();
    const std::string &key = TheData().keys[kMibRecords / 2];
    char *pBuf = nullptr;
    size_t cb = 0;
    for (auto _ : state) {
        KLIBBDB *p = KLIBCBdbOpen(path.c_str(), O_RDWR, 0);
        if (nullptr == p || 0 != KLIBCBdbGet(p, key.data(), key.size(), &pBuf, &cb))
            abort();
        KLIBCBdbClose(p);
    }
    KLIBCBdbFree(pBuf);
}

void BM_OpenGetCloseRaw(benchmark::State &state)
{
    const std::string &path = MibStore();
    const std::string &k = TheData().keys[kMibRecords / 2];
    for (auto _ : state) {
        DB *p = dbopen(path.c_str(), O_RDWR, 0644, DB_BTREE, nullptr);
        DBT key = {const_cast<char *>(k.data()), k.size()};
        DBT val = {};
        if (nullptr == p || 0 != p->get(p, &key, &val, 0))
            abort();
        benchmark::DoNotOptimize(val.data);
        p->close(p);
    }
}

// A store of 10,000 records; its path.
const std::string &TenThousandStore()
{
    static const std::string path = WriteStore("ten.db", kChangedRecords);
    return path;
}

// A new state of the file for the next open: what any write does.
void Touch(const std::string &path)
{
    if (0 != utimensat(AT_FDCWD, path.c_str(), nullptr, 0))
        abort();
}

// The first open after a change walks the whole store once.
void BM_FirstOpenAfterChangeLibrary(benchmark::State &state)
{
    const std::string &path = TenThousandStore();
    for (auto _ : state) {
        state.PauseTiming();
        Touch(path);
        state.ResumeTiming();
        KLIBBDB *p = KLIBCBdbOpen(path.c_str(), O_RDWR, 0);
        if (nullptr == p)
            abort();
        KLIBCBdbClose(p);
    }
}

// Its floor: the file read once, then the raw open and close.
void BM_ReadOnceRawOpen(benchmark::State &state)
{
    const std::string &path = TenThousandStore();
    struct stat st;
    if (0 != stat(path.c_str(), &st))
        abort();
    std::vector<char> buf(size_t(st.st_size));
    for (auto _ : state) {
        state.PauseTiming();
        Touch(path);
        state.ResumeTiming();
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || read(fd, buf.data(), buf.size()) != ssize_t(buf.size()))
            abort();
        close(fd);
        benchmark::DoNotOptimize(buf.data());
        DB *p = dbopen(path.c_str(), O_RDWR, 0644, DB_BTREE, nullptr);
        if (nullptr == p)
            abort();
        p->close(p);
    }
}

BENCHMARK(BM_OpenGetCloseLibrary)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenGetCloseRaw)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FirstOpenAfterChangeLibrary)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadOnceRawOpen)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PutLibrary)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_PutRaw)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_GetLibrary)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_GetRaw)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHSANDBOX_MAIN("bench_bdb")
