#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include "kest/err.h"
#include "kest/file.h"

int KLIBCFileTouch(const char *szPath)
{
    if (szPath == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (KLIBCFileIsRegular(szPath)) return 0;
    // Not truncated: someone may have created and filled it meanwhile. Non-blocking,
    // so that a FIFO without a reader cannot hang the caller.
    int fd = open(szPath, O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        syslog(LOG_ERR, "%s:%d file exist: %s, errno=%m", KLIB_SRC, __LINE__, szPath);
        return -1;
    }
    close(fd);
    return 0;
}
