/* The installer's progress, message and log files, command execution and the
 * configuration-upgrade step engine. */
#ifndef KEST_UPDT_H
#define KEST_UPDT_H

#ifdef __cplusplus
extern "C" {
#endif

#define UPDT_PROGRESS_FILE "/tmp/update.progress"
#define UPDT_MESSAGE_FILE "/tmp/update.message"
#define UPDT_LOG_FILE "/var/log/kestupdate.log"
#define UPDT_LOG_TRIM_SIZE 10000

/* Configuration-upgrade events. */
#define UPDT_EVENT_BEFORE_NETWORK_START 1
#define UPDT_EVENT_BEFORE_SPACE_ASSEMBLE 2
#define UPDT_EVENT_BEFORE_HOLVID_START 3
#define UPDT_EVENT_BEFORE_SERVICE_START 4
#define UPDT_EVENT_ALL 5

/* One row of a step table; a row without a function ends the table. */
typedef struct _tag_UPDTSTEP_ {
    unsigned int build;  /* 0: runs at every matching event */
    int (*fn)(void);     /* negative result: the step failed */
    unsigned int event;
} UPDTSTEP;

/* 0; -1 cannot open or create; -2 lock not had; -3 write failed. */
int UPDTWriteFileLocked(const char *szPath, const char *szText, int blWait);
int UPDTSetProgress(char letter, int value);
int UPDTSetMessage(const char *szKey, const char *szValue);
void UPDTLogTrim(void);
void UPDTLog(const char *szText);
int UPDTExecute(const char *szCmd);

int DoConfigUpgrade(const char *szVersionFile, const char *szEvent, int blWithMigration);
/* DoConfigUpgrade over the given tables. */
int DoConfigUpgradeIn(const char *szVersionFile, const char *szEvent, int blWithMigration,
                      const UPDTSTEP *pMain, const UPDTSTEP *pMigrate);
int UPDTRunConfigSteps(unsigned int prevBuild, int event, int blWithMigration);
/* The same walk over the given tables (the migration table only with the flag). */
int UPDTRunConfigStepsIn(const UPDTSTEP *pMain, const UPDTSTEP *pMigrate, unsigned int prevBuild,
                         int event, int blWithMigration);
int UPDTRunConfigStep(const UPDTSTEP *pStep, unsigned int prevBuild, int event);

#ifdef __cplusplus
}
#endif

#endif
