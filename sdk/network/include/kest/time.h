/* NTP settings, the time zone and the local date and time. */
#ifndef KEST_TIME_H
#define KEST_TIME_H

#ifdef __cplusplus
extern "C" {
#endif

#define SZF_NTP_CONF "/etc/ntp.conf"
#define SZF_LOCALTIME "/etc/localtime"
#define SZF_TZ "/etc/TZ"
#define SZF_CLOCK "/etc/sysconfig/clock"
#define SZF_CLOCK_TMP "/etc/sysconfig/clock.tmp"
#define SZD_ZONEINFO "/usr/share/zoneinfo/Timezone/"
#define SZF_TZLIST "/usr/share/zoneinfo/Timezone/tzlist"

typedef struct _tag_KESTNTP_ {
    int fClient;             /* "run_ntp_client" is "yes" */
    char szPeriod[10];       /* "ntpdate_period" */
    char szServer[64];       /* "ntpdate_server" */
    char szServerBackup[64]; /* "ntpdate_server_backup" */
    int fServer;             /* "run_ntp_server" is "yes" */
} KESTNTP;

/* Local date and time. */
typedef struct _tag_KESTTIMEDATE_ {
    int iYear;   /* four digits */
    int iMonth;  /* 1..12 */
    int iDay;
    int iHour;
    int iMinute;
    int iSecond;
} KESTTIMEDATE;

/* 1, or -1 (ERR_LOCK_FAILED, ERR_UNLOCK_FAILED). */
int KESTNtpGet(KESTNTP *pNtp);
/* Writes the keys and /etc/ntp.conf and restarts the NTP daemon (NULL: all
 * off and empty). 1; -4 lock not had; -3 local-clock line not written; -1. */
int KESTNtpSetEx(const KESTNTP *pNtp);
int KESTNtpSet(const KESTNTP *pNtp);
/* The first line of /etc/ntp.conf containing szKey is replaced by szLine
 * (appended when there is none), or removed when szLine is NULL; 0 or -1. */
int KESTTimeUpdateConf(const char *szKey, const char *szLine);
/* The "timezone" name into szBuf (size query: NULL and 0); *pcbNeed gets its
 * length + 1. 0 or -1. */
int KESTZoneGet(char *szBuf, int cbBuf, int *pcbNeed);
/* Installs the zone of that name; 1 or -1. */
int KESTZoneSet(const char *szZone);
/* *pfDst: 1 when "UTC" of /etc/sysconfig/clock is "true" in any case; 0 or -1. */
int KESTZoneIsDayLightSaving(int *pfDst);
/* 0, or -1 with ERR_SYSTEM. */
int KESTTimeDateGet(KESTTIMEDATE *pTime);

#ifdef __cplusplus
}
#endif

#endif /* KEST_TIME_H */
