#include "kest/system.h"

#include <cstdio>
#include <cstdlib>
#include <syslog.h>

#include "kest/err.h"

namespace {

unsigned int Clamp(unsigned long v)
{
    return v > 0xFFFFFFFFul ? 0xFFFFFFFFu : (unsigned int)v;
}

} // namespace

int KESTSystemMemInfoGet(KESTMEMINFO *pInfo)
{
    if (pInfo == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        return -1;
    }
    *pInfo = KESTMEMINFO{};
    // Read directly: a shell and cat add nothing but a way to fail.
    FILE *fp = fopen("/proc/meminfo", "re");
    if (fp == nullptr) {
        syslog(LOG_ERR, "%s:%d Fail to read meminfo", KLIB_SRC, __LINE__);
        return -1;
    }
    struct Field {
        const char *format;
        unsigned int *pValue;
        bool found;
    } fields[] = {
        {"MemTotal: %lu", &pInfo->ulTotal, false},
        {"MemFree: %lu", &pInfo->ulFree, false},
        {"Buffers: %lu", &pInfo->ulBuffers, false},
        {"Cached: %lu", &pInfo->ulCached, false},
    };
    // Kernels differ in which lines come first (MemAvailable since 3.14): scan them all.
    char *line = nullptr;
    size_t cap = 0;
    while (getline(&line, &cap, fp) > 0) {
        for (auto &f : fields) {
            unsigned long v = 0;
            if (!f.found && sscanf(line, f.format, &v) == 1) {
                *f.pValue = Clamp(v);
                f.found = true;
                break;
            }
        }
    }
    free(line);
    fclose(fp);
    return 0;
}
