#include "kest/proc.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <memory>

int KLIBCProcPidFileRead(const char *szPath)
{
    if (szPath == nullptr) {
        return -1;
    }
    std::unique_ptr<FILE, int (*)(FILE *)> fp(fopen(szPath, "re"), fclose);
    if (!fp) {
        return -1;
    }
    char text[64] = {};
    size_t n = fread(text, 1, sizeof text - 1, fp.get());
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
