// Loaded into the installer by the demo (LD_PRELOAD): every write of the
// progress file is also appended, with its CLOCK_MONOTONIC time, to the
// record file, so the demo shows each value, also those rewritten within a
// millisecond. Nothing else changes: the write itself goes on as it was.
// Both entry points are defined here under their own names.
#undef _FILE_OFFSET_BITS
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include "kest/updt.h"
#include "progress_record.h"

namespace {

void Record(int fd, const void *buf, size_t count)
{
    char link[64], target[256];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0)
        return;
    target[n] = '\0';
    if (strcmp(target, UPDT_PROGRESS_FILE) != 0)
        return;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    char line[128];
    const int len = snprintf(line, sizeof line, "%lld.%09ld %.*s\n", (long long)now.tv_sec, now.tv_nsec,
                             int(count < 64 ? count : 64), static_cast<const char *>(buf));
    const int out = open(kProgressRecord, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out >= 0) {
        if (write(out, line, size_t(len)) != len) {
        }
        close(out);
    }
}

}  // namespace

extern "C" ssize_t pwrite64(int fd, const void *buf, size_t count, off64_t offset)
{
    using Fn = ssize_t (*)(int, const void *, size_t, off64_t);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "pwrite64"));
    Record(fd, buf, count);
    return real(fd, buf, count, offset);
}

extern "C" ssize_t pwrite(int fd, const void *buf, size_t count, off_t offset)
{
    return pwrite64(fd, buf, count, offset);
}
