/*
 * Finds the maximum alignment of a system. A root path makes it read the number stored under that
 * root; with neither root nor machine name it asks the running database's tool. When that gives no
 * number, or only a machine name was passed, the name decides through a prefix table: 8 for a
 * listed prefix, else 4. Between these steps a negative number means no answer, and -1 is returned
 * when there is no machine name to fall back on.
 */
#include "kest/system.h"

#include <syslog.h>

#include "kest/err.h"
#include "kestcore/proc_run.h"
#include "system_internal.h"

using namespace klib_system;

namespace {

const char *const kAlign8[] = {"ppc", "powerpc", "88f6281", "88f6282", "88f6180"};
const char kPgControldata[] = "/usr/kest/pgsql/bin/pg_controldata";
const char kDumpAlignment[] = "/usr/kest/pgsql/bin/pg_controldata --dump-alignment";
// A database tool that hangs must not hang the caller.
constexpr unsigned int kPgControldataSec = 10;

int FromRoot(const char *szRoot)
{
    const std::string path = std::string(szRoot) + "/.system_info/pgsql_alignment";
    char line[64];
    int err = 0;
    switch (FirstLine(path, line, &err)) {
    case LineRead::kMissing:
        syslog(LOG_ERR, "%s:%d [%s] doesn't exist, check model name for alignment", KLIB_SRC,
               __LINE__, path.c_str());
        return -1;
    case LineRead::kOpenFailed:
        // %m prints errno, so the saved error goes back in before the log call.
        errno = err;
        syslog(LOG_ERR, "%s:%d failed to open [%s], errno=%m", KLIB_SRC, __LINE__, path.c_str());
        return -1;
    case LineRead::kReadFailed:
        errno = err;
        syslog(LOG_ERR, "%s:%d failed to fgets contents from [%s], errno=%m", KLIB_SRC, __LINE__,
               path.c_str());
        return -1;
    case LineRead::kOk:
        break;
    }
    return NonNegativeNumber(line);
}

// The running system's database tells its own alignment.
int FromDatabase()
{
    kproc::RunSpec job;
    job.szProg = kPgControldata;
    job.argv = {kPgControldata, "--dump-alignment"};
    job.ulSec = kPgControldataSec;
    job.cbMax = 63;
    const kproc::RunResult r = kproc::RunCapture(job);
    // Only a failed start is told by the result code; after other failures, output that did arrive
    // is still parsed.
    if (r.status < 0 && r.code == ERR_EXEC_FAILED) {
        syslog(LOG_ERR, "%s:%d failed to popen [%s], errno=%m", KLIB_SRC, __LINE__, kDumpAlignment);
        return -1;
    }
    if (r.out.empty()) {
        syslog(LOG_ERR, "%s:%d failed to fgets contents from [%s], errno=%m", KLIB_SRC, __LINE__,
               kDumpAlignment);
        return -1;
    }
    // The first line only.
    const std::string line = r.out.substr(0, r.out.find('\n'));
    return NonNegativeNumber(line.c_str());
}

} // namespace

int KESTSystemMaxAlignGet(const char *szRoot, const char *szMachine)
{
    int n = -1;
    if (szRoot != nullptr) {
        n = FromRoot(szRoot);
    } else if (szMachine == nullptr) {
        n = FromDatabase();
    }
    if (n >= 0) {
        return n;
    }
    if (szMachine == nullptr) {
        return -1;
    }
    // Prefixes are enough: ppc64 gives 8 through ppc.
    for (const char *prefix : kAlign8) {
        if (StartsWith(szMachine, prefix)) {
            return 8;
        }
    }
    return 4;
}
