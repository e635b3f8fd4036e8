/*
 * Resolves a log class to its log file's path, preferring the configured value over the class
 * table's default.
 */
#include <cstdio>

#include "kest/err.h"
#include "kest/file.h"
#include "kest/log.h"
#include "log_internal.h"

int KESTLogFileGet1(int logClass, char *szBuf, int cbBuf)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szBuf) || !KLIB_ARG_OK(0 < cbBuf) ||
        !KLIB_ARG_OK(1 <= logClass && logClass <= 8 && 4 != logClass))
        return -1;
    const kestlog::ClassInfo &ci = kestlog::kClasses[logClass];
    if (KLIBCFileGetKeyValue(KEST_LOG_CONF_FILE, ci.fileKey, szBuf, cbBuf, 0) > 1)
        return 0;
    int n = snprintf(szBuf, size_t(cbBuf), "%s", ci.defaultFile);
    // The count from snprintf leaves out the terminator, so class 1's 20-character default needs
    // cbBuf of at least 21.
    if (n < 0 || n >= cbBuf) {
        // A cut path would name another file.
        szBuf[0] = '\0';
        KLIB_ERR(ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    return 0;
}
