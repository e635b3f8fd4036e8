/*
 * Decides whether a record can be written as a crontab line, and logs the refusal for the Set
 * functions. RecordCheck tests for null first because RecordValid dereferences its argument.
 */
#include <cstring>
#include <syslog.h>

#include "kest/err.h"
#include "kestcore/file_rewrite.h"
#include "schedule_internal.h"

bool ksched::RecordValid(const KESTSCHEDULE *pSched)
{
    auto hour = [](int h) { return h >= 0 && h <= 23; };
    // Without a terminator in szCmd this equals the array's size, and the && chain below then
    // stops before CmdValid and LineFormat, which need a terminated string.
    size_t cmdLen = strnlen(pSched->szCmd, sizeof pSched->szCmd);
    // The text is thrown away; formatting it proves that the whole line fits, with its time fields
    // and the extra backslash for each '%'.
    char line[kMaxLine + 1];
    return (pSched->dwWdayMask & 127) != 0 && hour(pSched->iStartHour) && hour(pSched->iLastHour) &&
           pSched->iLastHour >= pSched->iStartHour && hour(pSched->iInterval) && pSched->iMinute >= 0 &&
           pSched->iMinute <= 59 && cmdLen > 0 && cmdLen < sizeof pSched->szCmd &&
           !kfile::HasLineBreak(std::string_view(pSched->szCmd, cmdLen)) && CmdValid(pSched->szCmd) &&
           LineFormat(pSched, line);
}

bool ksched::RecordCheck(const KESTSCHEDULE *pSched, const char *szFunc)
{
    if (pSched == nullptr) {
        syslog(LOG_ERR, "%s(%d): PKESTSCHEDULE is NULL", szFunc, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return false;
    }
    if (!RecordValid(pSched)) {
        // The precision caps the read at the array's size, since a missing terminator may be why
        // the record was refused.
        syslog(LOG_ERR, "%s(%d): time or command error %d,%d,%d,%d,%.*s", szFunc, __LINE__, pSched->iStartHour,
               pSched->iMinute, pSched->iInterval, pSched->iLastHour, static_cast<int>(sizeof pSched->szCmd),
               pSched->szCmd);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return false;
    }
    return true;
}
