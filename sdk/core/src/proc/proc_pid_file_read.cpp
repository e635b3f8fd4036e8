#include "kest/proc.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <unistd.h>

#include "kestcore/file_lines.h"

int KLIBCProcPidFileRead(const char *szPath)
{
    if (szPath == nullptr) {
        return -1;
    }
    // Never blocks on a FIFO planted at the name.
    kfile::Fd fd(kfile::OpenRead(szPath));
    if (fd.get() < 0) {
        return -1;
    }
    char text[64] = {};
    ssize_t got;
    while ((got = read(fd.get(), text, sizeof text - 1)) < 0 && errno == EINTR) {
    }
    size_t n = got > 0 ? size_t(got) : 0;
    const char *p = text;
    const char *end = text + n;
    while (p < end && isspace(static_cast<unsigned char>(*p))) {
        ++p;
    }
    // Digits only: a sign or a value beyond a pid's range is no pid.
    int pid = 0;
    auto [stop, ec] = std::from_chars(p, end, pid);
    if (ec != std::errc() || stop == p || *p == '-' || pid < 0) {
        return 0;
    }
    return pid;
}
