/*
 * Checks a record, formats it and writes it to the crontab without signalling crond, which is left
 * to the caller.
 */
#include <cstdio>
#include <sys/stat.h>
#include <syslog.h>

#include "kest/err.h"
#include "kest/file.h"
#include "schedule_internal.h"

int KESTScheduleSetNoHup(const KESTSCHEDULE *pSched, int fAppend)
{
    if (!ksched::RecordCheck(pSched, __func__)) return -1;
    char line[ksched::kMaxLine + 1];
    // The result needs no test: RecordCheck has already formatted this record and found that it
    // fits.
    ksched::LineFormat(pSched, line);
    // Appending looks for no existing line, so a command can end up with several; the other path
    // replaces its first one.
    if (fAppend) {
        if (KLIBCFileAddLine(SZF_CRONTAB, nullptr, line, KLIB_FILE_INSERT_AFTER) < 1) {
            syslog(LOG_ERR, "%s (%d) Failed to add line in crontab (0x%x)", __func__, __LINE__, KLIBCErrGet());
            return -1;
        }
        return 0;
    }
    if (uint32_t e = ksched::JobLineRewrite(pSched->szCmd, line)) {
        syslog(LOG_ERR, "%s(%d): fail to set the schedule to /etc/crontab", __func__, __LINE__);
        KLIB_ERR(e);
        return -1;
    }
    chmod(SZF_CRONTAB, 0644);
    return 0;
}
