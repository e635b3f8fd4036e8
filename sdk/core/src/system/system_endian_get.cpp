/*
 * Finds a system's byte order, returning 1 for big and 2 for little. With a root directory, its
 * endian record is read first and a recognised word decides. A missing, unreadable or unknown
 * record is logged and the machine name is tried next. With a root but no usable record and no
 * machine name, the result is -1.
 */
#include "kest/system.h"

#include <syslog.h>

#include "kest/err.h"
#include "system_internal.h"

using namespace klib_system;

int KESTSystemEndianGet(const char *szRoot, const char *szMachine)
{
    if (szRoot != nullptr) {
        const std::string path = std::string(szRoot) + "/.system_info/endian";
        char line[64];
        int err = 0;
        switch (FirstLine(path, line, &err)) {
        case LineRead::kMissing:
            syslog(LOG_ERR, "%s:%d [%s] doesn't exist, check model name for endian", KLIB_SRC,
                   __LINE__, path.c_str());
            break;
        case LineRead::kOpenFailed:
            // Restored because %m prints the current errno, which calls made since the failure may
            // have changed.
            errno = err;
            syslog(LOG_ERR, "%s:%d failed to open [%s], errno=%m", KLIB_SRC, __LINE__, path.c_str());
            break;
        case LineRead::kReadFailed:
            errno = err;
            syslog(LOG_ERR, "%s:%d failed to fgets contents from [%s], errno=%m", KLIB_SRC, __LINE__,
                   path.c_str());
            break;
        case LineRead::kOk:
            // The whole line must match, so a trailing blank makes the word unknown.
            if (strcmp(line, "big") == 0) {
                return 1;
            }
            if (strcmp(line, "little") == 0) {
                return 2;
            }
            syslog(LOG_ERR, "%s:%d unknown endian word [%s]", KLIB_SRC, __LINE__, line);
            break;
        }
    }
    if (szMachine != nullptr) {
        // Only the prefix counts: "ppc" or "powerpc" gives 1, and other names give 2 without a log
        // entry.
        return StartsWith(szMachine, "ppc") || StartsWith(szMachine, "powerpc") ? 1 : 2;
    }
    // Asked about the running system itself.
    return szRoot == nullptr ? 1 : -1;
}
