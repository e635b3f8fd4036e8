/*
 * Looks up a command's job line in the crontab and turns it into a schedule record. JobLineFind
 * supplies the text and LineScan reads its fields. The result is 1 for a filled record, 0 with
 * ERR_NOT_FOUND when no line matches, and -1 for an error.
 */
#include <cstdio>
#include <syslog.h>

#include "kest/err.h"
#include "schedule_internal.h"

int KESTScheduleGet(const char *szCmd, PKESTSCHEDULE pSched)
{
    if (!ksched::CmdValid(szCmd) || pSched == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    kfile::Buf line;
    bool found = false;
    if (uint32_t e = ksched::JobLineFind(szCmd, &line, &found)) {
        syslog(LOG_ERR, "%s(%d): fail to get schedule line from /etc/crontab", __func__, __LINE__);
        KLIB_ERR(e);
        return -1;
    }
    if (!found) {
        KLIB_ERR(ERR_NOT_FOUND);
        return 0;
    }
    ksched::ScanInfo info;
    KESTSCHEDULE s{};
    // The scan fills a local record, so *pSched stays untouched unless the whole line is accepted.
    // A weekday out of range does not fail the scan: "1,9" reports 9 and keeps day 1, giving the
    // mask 2.
    bool ok = ksched::LineScan(line.view(), &s, &info);
    for (int i = 0; i < info.nBadDays; ++i)
        syslog(LOG_ERR, "%s(%d): wday field exceeded. : %d", __func__, __LINE__, static_cast<int>(info.badDays[i]));
    if (!ok) {
        // The reason only picks the log text; each case ends in ERR_BAD_FORMAT.
        switch (info.fail) {
        case ksched::ScanFail::EmptyField:
            syslog(LOG_ERR, "%s(%d): wday or hours field from /etc/crontab is empty ", __func__, __LINE__);
            break;
        case ksched::ScanFail::HourFormat:
            syslog(LOG_ERR, "%s(%d): hour field format error. : %s", __func__, __LINE__, info.szHour);
            break;
        case ksched::ScanFail::HourRange:
            syslog(LOG_ERR, "%s(%d): hour field exceeded. : ", __func__, __LINE__);
            break;
        default:
            syslog(LOG_ERR, "%s(%d): schedule line format error. : %s", __func__, __LINE__, line.c_str());
            break;
        }
        KLIB_ERR(ERR_BAD_FORMAT);
        return -1;
    }
    *pSched = s;
    return 1;
}
