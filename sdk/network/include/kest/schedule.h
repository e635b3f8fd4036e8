/* Crontab schedules: a job's line of /etc/crontab, found by its command. */
#ifndef KEST_SCHEDULE_H
#define KEST_SCHEDULE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SZF_CRONTAB "/etc/crontab"
#define SZF_CROND_PID "/var/run/crond.pid"

typedef struct _tag_KESTSCHEDULE_ {
    uint32_t dwWdayMask; /* bit d: day d (0 Sunday .. 6 Saturday); 127 every day */
    int iStartHour;      /* 0..23 */
    int iInterval;       /* hours between runs, 0..23; 0 runs once a day */
    int iLastHour;       /* 0..23, the start hour when the job runs once */
    int iMinute;         /* 0..59 */
    int iRunsPerDay;     /* filled by KESTScheduleGet */
    char szCmd[1024];    /* the job's command */
} KESTSCHEDULE, *PKESTSCHEDULE;

/* Jobs are found by the command field of their line (what follows the sixth
 * field): equal to the command, or beginning with it and a blank. */

/* 1 found (szCmd gets the first word of the line's command); 0 with
 * ERR_NOT_FOUND; -1. */
int KESTScheduleGet(const char *szCmd, PKESTSCHEDULE pSched);
/* Writes the job's line (fAppend: always a new line) and has crond reread the
 * table; 0 or -1. */
int KESTScheduleSet(const KESTSCHEDULE *pSched, int fAppend);
/* The same without telling crond. */
int KESTScheduleSetNoHup(const KESTSCHEDULE *pSched, int fAppend);
/* Removes the job's line (none is no failure) and has crond reread; 0 or -1. */
int KESTScheduleRemove(const char *szCmd);
/* The first line containing szKey anywhere is replaced by szLine (appended
 * when there is none), or removed when szLine is NULL; crond rereads when
 * fSignal is 1. 0 or -1. */
int KESTCrontabUpdate(const char *szKey, const char *szLine, int fSignal);

#ifdef __cplusplus
}
#endif

#endif /* KEST_SCHEDULE_H */
