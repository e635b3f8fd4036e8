/* Event logs: the appliance's user-visible audit trail, kept in circular record files. */
#ifndef KEST_LOG_H
#define KEST_LOG_H

#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Log classes */
#define KEST_LOG_CLASS_SYSTEM       1
#define KEST_LOG_CLASS_MANAGEMENT   2
#define KEST_LOG_CLASS_CONNECTION   3
#define KEST_LOG_CLASS_CURRENT_CONN 4 /* refused by the writer */
#define KEST_LOG_CLASS_BACKUP       5
#define KEST_LOG_CLASS_USBCOPY      6
#define KEST_LOG_CLASS_NETBACKUP    7
#define KEST_LOG_CLASS_SURVEILLANCE 8

/* Levels */
#define KEST_LOG_LEVEL_INFO  1
#define KEST_LOG_LEVEL_WARN  2
#define KEST_LOG_LEVEL_ERROR 3

/* Files */
#define KEST_LOG_CONF_FILE     "/etc/kestlog.conf"
#define KEST_SYSLOG_CONF_FILE  "/etc/kestsyslog.conf"
#define KEST_SYSLOG_SOCKET     "/var/run/syslog"
#define KEST_LOG_TEXTS_DIR     "/usr/kest/kestsdk/texts/"

/* On disk every field is big-endian; these are the decoded forms. */
#define KEST_LOG_MAGIC        "KEST"
#define KEST_LOG_HEADER_SIZE  16
#define KEST_LOG_RECORD_FIXED 24
#define KEST_LOG_RECORD_MAX   65535

typedef struct _tag_KESTLOGHEADER_ {
	char magic[4];
	unsigned int reserved;
	unsigned int head;     /* offset of the oldest record */
	unsigned int tail;     /* offset at which the next record goes */
} KESTLOGHEADER;

typedef struct _tag_KESTLOGRECORD_ {
	unsigned short length; /* KEST_LOG_RECORD_FIXED + the six text lengths */
	unsigned short level;
	unsigned int time;
	unsigned short cbProgram;
	unsigned short cbUser;
	unsigned int eventId;
	unsigned short cbArg[4];
} KESTLOGRECORD;

/* One line for the local syslog daemon. */
typedef struct _tag_KESTSYSLOGMSG_ {
	int facility;
	int severity;
	const char *szTimestamp;
	const char *szTag;
	const char *szText;
} KESTSYSLOGMSG;

int KESTLogSet1(int logClass, int level, unsigned int eventId, const char *szArg1,
                const char *szArg2, const char *szArg3, const char *szArg4);
ssize_t KESTLogWriteByte(int fd, const void *pBuf, size_t count);

int KESTLogFileGet1(int logClass, char *szBuf, int cbBuf);
int KESTLogDump1(int logClass, const char *szOutput, const char *szLang);
int KESTLogChangeSize(int maxSize, int logClass);
int KESTLogSyslogSend(int logClass, int level, const char *szText);
int KESTLogSyslogSocketWrite(int sock, const KESTSYSLOGMSG *pMsg);

#ifdef __cplusplus
}
#endif

#endif /* KEST_LOG_H */
