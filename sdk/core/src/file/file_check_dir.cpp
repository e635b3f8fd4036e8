/*
 * Tells whether an absolute path leads to an existing directory, following links; a null, relative
 * or one-character path such as "/" is recorded and logged as a parameter error.
 */
#include <cstring>
#include <sys/stat.h>
#include <syslog.h>

#include "kest/err.h"
#include "kest/file.h"

int KLIBCFileCheckDir(const char *szPath)
{
    if (szPath == nullptr || std::strlen(szPath) <= 1 || szPath[0] != '/') {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        syslog(LOG_ERR, "%s:%d Parameters error. [0x%04X %s:%d]", KLIB_SRC, __LINE__, KLIBCErrGet(),
               KLIBCErrGetFile(), KLIBCErrGetLine());
        return 0;
    }
    struct stat st{};
    return stat(szPath, &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}
