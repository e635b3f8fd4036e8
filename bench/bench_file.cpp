// Reading the last key of a 2,000-line key=value file with KLIBCFileGetKeyValue,
// beside a minimal getline + compare loop over the same file; and one
// KLIBCFileSetKeyValue on that file, beside a plain write + fsync + rename +
// fsync of the folder of the same bytes (what a rewrite that survives a power
// cut cannot do without) and beside a floor that also reads the file and finds
// the key's line (what any rewrite of one line must do). The files live under
// a mkdtemp directory of the test sandbox (bench_sandbox.h).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "bench_sandbox.h"
#include "kest/file.h"

namespace {

constexpr int kLines = 2000;

struct Files {
    std::string dir, file, plain, plainTmp, text;
    Files()
    {
        char tmpl[] = "/tmp/bench_fileXXXXXX";
        if (!mkdtemp(tmpl)) abort();
        dir = tmpl;
        file = dir + "/kv.conf";
        plain = dir + "/plain.conf";
        plainTmp = plain + ".tmp";
        char line[64];
        for (int i = 0; i < kLines; ++i) {
            snprintf(line, sizeof line, "key%04d=\"value number %04d\"\n", i, i);
            text += line;
        }
        WriteAll(file, text);
        WriteAll(plain, text);
    }
    ~Files()
    {
        unlink(file.c_str());
        unlink(plain.c_str());
        unlink(plainTmp.c_str());
        rmdir(dir.c_str());
    }
    static void WriteAll(const std::string &path, const std::string &data)
    {
        FILE *fp = fopen(path.c_str(), "w");
        if (!fp || fwrite(data.data(), 1, data.size(), fp) != data.size() || fclose(fp) != 0) abort();
    }
};

Files &F()
{
    static Files f;
    return f;
}

const char *const kLastKey = "key1999";

void BM_GetKeyValueLastKey(benchmark::State &state)
{
    char value[256];
    for (auto _ : state) {
        int n = KLIBCFileGetKeyValue(F().file.c_str(), kLastKey, value, sizeof value, 0);
        if (n != 18) state.SkipWithError("wrong value");
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_GetKeyValueLastKey);

// What a caller could write by hand: getline and a prefix compare.
void BM_GetlineCompareLoop(benchmark::State &state)
{
    char value[256];
    const size_t keyLen = strlen(kLastKey);
    for (auto _ : state) {
        FILE *fp = fopen(F().file.c_str(), "r");
        char *line = nullptr;
        size_t cap = 0;
        ssize_t len;
        bool found = false;
        while ((len = getline(&line, &cap, fp)) > 0) {
            if (strncmp(line, kLastKey, keyLen) == 0 && line[keyLen] == '=') {
                snprintf(value, sizeof value, "%.*s", int(len - keyLen - 2), line + keyLen + 1);
                found = true;
                break;
            }
        }
        free(line);
        fclose(fp);
        if (!found) state.SkipWithError("not found");
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_GetlineCompareLoop);

void BM_SetKeyValue(benchmark::State &state)
{
    int i = 0;
    for (auto _ : state) {
        const char *value = (i++ & 1) ? "value number 1999" : "value number 2000";
        if (KLIBCFileSetKeyValue(F().file.c_str(), kLastKey, value, "%s=\"%s\"\n") != 1)
            state.SkipWithError("set failed");
    }
}
BENCHMARK(BM_SetKeyValue);

void BM_PlainWriteFsyncRenameDirFsync(benchmark::State &state)
{
    const std::string &text = F().text;
    for (auto _ : state) {
        int fd = open(F().plainTmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || write(fd, text.data(), text.size()) != ssize_t(text.size()) || fsync(fd) != 0 ||
            close(fd) != 0 || rename(F().plainTmp.c_str(), F().plain.c_str()) != 0)
            state.SkipWithError("plain write failed");
        int dfd = open(F().dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd < 0 || fsync(dfd) != 0 || close(dfd) != 0) state.SkipWithError("folder fsync failed");
    }
}
BENCHMARK(BM_PlainWriteFsyncRenameDirFsync);

// Floor: read the whole file, find the key's line, write what comes before it,
// the new line and what follows to a temporary file, fsync, rename, fsync the
// folder.
void BM_ReadFindWriteFsyncRename(benchmark::State &state)
{
    const std::string needle = std::string("\n") + kLastKey + "=";
    std::string text;
    int i = 0;
    for (auto _ : state) {
        int in = open(F().plain.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st;
        if (in < 0 || fstat(in, &st) != 0) {
            state.SkipWithError("floor open failed");
            break;
        }
        text.resize(size_t(st.st_size));
        bool ok = read(in, text.data(), text.size()) == ssize_t(text.size());
        close(in);
        size_t at = text.find(needle);
        ok = ok && at != std::string::npos;
        size_t start = at + 1, end = ok ? text.find('\n', start) : 0;
        ok = ok && end != std::string::npos;
        char line[128];
        int cb = snprintf(line, sizeof line, "%s=\"%s\"\n", kLastKey,
                          (i++ & 1) ? "value number 1999" : "value number 2000");
        int fd = ok ? open(F().plainTmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1;
        ok = fd >= 0 && write(fd, text.data(), start) == ssize_t(start) && write(fd, line, size_t(cb)) == cb &&
             write(fd, text.data() + end + 1, text.size() - end - 1) == ssize_t(text.size() - end - 1) &&
             fsync(fd) == 0;
        if (fd >= 0) close(fd);
        ok = ok && rename(F().plainTmp.c_str(), F().plain.c_str()) == 0;
        int dfd = open(F().dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ok = ok && dfd >= 0 && fsync(dfd) == 0;
        if (dfd >= 0) close(dfd);
        if (!ok) {
            state.SkipWithError("floor rewrite failed");
            break;
        }
    }
}
BENCHMARK(BM_ReadFindWriteFsyncRename);

} // namespace

BENCHSANDBOX_MAIN("bench_file")
