/*
 * Matches one C string against a pattern through kfile::LineMatches; a failure also gives 0, and
 * only the recorded error tells it from a mismatch.
 */
#include "kestcore/file_lines.h"
#include "kest/err.h"
#include "kest/file.h"

int KLIBCFileLineMatch(const char *szLine, const char *szPattern, int flags)
{
    if (szLine == nullptr || szPattern == nullptr || flags < 0) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return 0;
    }
    bool oom = false;
    int match = kfile::LineMatches(szLine, szPattern, flags, &oom) ? 1 : 0;
    if (oom) KLIB_ERR(ERR_OUT_OF_MEMORY);
    return match;
}
