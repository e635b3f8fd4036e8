#include <string>
#include <syslog.h>

#include "kest/proc.h"
#include "kest/updt.h"
#include "kestupdt/progress_internal.h"

// The steps' logs carry this source name, and so does their command runner.
static const char kExecArgvSrc[] = "updater_lib";

int UPDTExecuteArgv(const char *const argv[])
{
    if (argv == nullptr || argv[0] == nullptr)
        return -1;
    int ret = KLIBCProcExecv(argv[0], const_cast<char *const *>(argv), 1);
    if (ret != 0) {
        syslog(LOG_ERR, "%s:%d %s(%d): failed to execute cmd=[%s], ret = %d", kExecArgvSrc, __LINE__, "UPDTExecute",
               __LINE__, UPDTJoinArgv(argv).c_str(), ret);
        return -1;
    }
    return 0;
}
