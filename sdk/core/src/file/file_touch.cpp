/*
 * Makes sure a regular file stands at the path; one already there is left as it is, its times
 * included.
 */
#include <cerrno>
#include <syslog.h>

#include "kestcore/file_rewrite.h"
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
    // Created whole, never through a link; made by someone else meanwhile is fine.
    uint32_t e = kfile::CreateNew(szPath, 0644, {});
    if (e != 0 && !(e == ERR_EXISTS && KLIBCFileIsRegular(szPath))) {
        // The log line prints errno through %m, so it is set to agree with the returned code.
        if (e == ERR_EXISTS) errno = EEXIST;
        syslog(LOG_ERR, "%s:%d file exist: %s, errno=%m", KLIB_SRC, __LINE__, szPath);
        return -1;
    }
    return 0;
}
