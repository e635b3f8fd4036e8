/*
 * Replaces the Time Machine share outright when szOld is null, else only if szOld is the current
 * value, ignoring case. The current value is read in both cases, so a failed read prevents the
 * store.
 */
#include <syslog.h>

#include "kest/afputil.h"
#include "kest/err.h"
#include "kest/unicode.h"
#include "afputil_internal.h"

int KESTAfpTimeMachineSet(const char *szOld, const char *szNew)
{
    if (szNew == nullptr) {
        syslog(LOG_ERR, "%s:%d bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    char current[492] = "";
    int set = kafp::TimeMachineCurrent(current, sizeof current);
    if (set < 0) return -1;
    // Another share's rename leaves the setting alone.
    if (szOld != nullptr && (set == 0 || KLIBCUnicodeUTF8StrCaseCmp(szOld, current) != 0)) return 0;
    return kafp::TimeMachineStore(szNew);
}
