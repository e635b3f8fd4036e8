#include <cstdlib>
#include <sys/wait.h>
#include <syslog.h>

#include "kest/updt.h"

// The steps' logs carry this source name, and so does their command runner.
static const char kSrc[] = "updater_lib";

int UPDTExecute(const char *szCmd)
{
    if (szCmd == nullptr)
        return -1;
    int status = system(szCmd);
    if (status == -1) {
        syslog(LOG_ERR, "%s:%d %s(%d): failed to execute cmd=[%s], ret = %d", kSrc, __LINE__, "UPDTExecute",
               __LINE__, szCmd, -1);
        return -1;
    }
    // A command ended by a signal did not succeed: report it as the shell would.
    int ret = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (ret != 0) {
        syslog(LOG_ERR, "%s:%d %s(%d): failed to execute cmd=[%s], ret = %d", kSrc, __LINE__, "UPDTExecute",
               __LINE__, szCmd, ret);
        return -1;
    }
    return 0;
}
