// Arbitrary bytes as an event-log file: the dump, the trim and the writer must
// neither crash nor loop, and the writer must keep the file within its maximum.
// Everything happens under a private mkdtemp folder, in memory where there is
// /dev/shm (the writer syncs after every step), removed at exit.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "../sdk/core/src/log/log_internal.h"

namespace {

std::string g_dir, g_log, g_out, g_texts;

void Put(const std::string &path, const uint8_t *data, size_t size)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        abort();
    if (size && write(fd, data, size) != ssize_t(size))
        abort();
    close(fd);
}

off_t Size(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

void Cleanup()
{
    for (const std::string &f : {g_log, g_out, g_texts + "enu/events"})
        unlink(f.c_str());
    rmdir((g_texts + "enu").c_str());
    rmdir(g_texts.c_str());
    rmdir(g_dir.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setlogmask(LOG_UPTO(LOG_EMERG));  // the library's complaints are expected here
    char shm[] = "/dev/shm/fuzz_eventlog.XXXXXX", tmp[] = "/tmp/fuzz_eventlog.XXXXXX";
    const char *dir = mkdtemp(shm);
    if (!dir)
        dir = mkdtemp(tmp);
    if (!dir)
        abort();
    g_dir = dir;
    atexit(Cleanup);
    g_log = g_dir + "/log";
    g_out = g_dir + "/out";
    g_texts = g_dir + "/texts/";
    mkdir(g_texts.c_str(), 0700);
    mkdir((g_texts + "enu").c_str(), 0700);
    static const char events[] = "[11000000]\n11000001=Information\n11000002=Warning\n"
                                 "[11800000]\n11800D14=User [@1] from [@2] @3 @4\n11800000=zero\n"
                                 "[0]\n0=nothing @1\n1=@2@1\n";
    Put(g_texts + "enu/events", reinterpret_cast<const uint8_t *>(events), sizeof events - 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    // The first two bytes choose the maximum size and the trim's excess; the rest is the file.
    const int64_t maxSize = 48 + int64_t(data[0]) * 16;
    const int64_t excess = int64_t(data[1]) * 4;
    data += 2;
    size -= 2;

    Put(g_log, data, size);
    kestlog::DumpFile(g_log.c_str(), g_out.c_str(), "enu", g_texts.c_str());
    kestlog::EventCacheFree();

    Put(g_log, data, size);
    {
        kestlog::Fd fd(open(g_log.c_str(), O_RDONLY));
        if (fd)
            kestlog::Trim(fd.get(), g_log.c_str(), excess);
    }
    if (Size(g_log) > int64_t(size) && Size(g_log) > 16)
        abort();  // a trim never makes a log longer

    Put(g_log, data, size);
    const char *texts[6] = {"fuzz", "SYSTEM", "a", "", "bb", "ccc"};
    for (int i = 0; i < 3; ++i) {
        kestlog::RecordWrite(g_log.c_str(), maxSize, 1, 0x11800D14, 1700000000, texts);
        if (int64_t(size) <= maxSize && Size(g_log) > maxSize)
            abort();  // the maximum holds for a file that was within it
    }
    kestlog::DumpFile(g_log.c_str(), g_out.c_str(), "enu", g_texts.c_str());
    kestlog::EventCacheFree();
    return 0;
}
