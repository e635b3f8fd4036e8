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
/* The message file's one key. */
#define UPDT_EXTRAMSG_KEY "extramsg"
/* Root's own folder, outside every update folder, that holds a flash run's
 * backup of the original partitions and FIS directory and its unfinished-run
 * mark: the user interface replaces the update folder, and a killed run's
 * baseline must outlive it. */
#define UPDT_SAVED_DIR "/var/lib/updater"
/* The same folder, on the update's volume, for a network install: its / is
 * the ram disk, which a power cut takes with it. */
#define UPDT_VOLUME_SAVED_DIR "@updater"

/* Exit codes of the installer (the process exit status). */
#define UPDT_OK 0
#define UPDT_ERR_OPEN_CWD 1
#define UPDT_ERR_RESTORE_CWD 2
#define UPDT_ERR_CHDIR 3
#define UPDT_ERR_BOOTMEDIA 4
#define UPDT_ERR_MOUNT_ROOT 5
#define UPDT_ERR_READ_VER 6
#define UPDT_ERR_READ_PATCH_VER 7
#define UPDT_ERR_READ_MOD 8
#define UPDT_ERR_READ_PATCH_MOD 9
#define UPDT_ERR_VERSION 10
#define UPDT_ERR_MODEL 11
#define UPDT_ERR_COMPANY 12
#define UPDT_ERR_PATCH 13
#define UPDT_ERR_UNKNOWN 14
#define UPDT_ERR_BACKUP 15
#define UPDT_ERR_NO_SPACE 16
#define UPDT_ERR_PART_INFO 18
#define UPDT_ERR_INIT_PATCH 19
#define UPDT_ERR_INSTALL 20
#define UPDT_ERR_BOOT_PART 21
#define UPDT_ERR_MEMORY 23
#define UPDT_ERR_REBOOT 24
#define UPDT_ERR_HA_REMOTE 25
#define UPDT_ERR_MOVE_HDA1 26
/* The FIS directory disagrees with itself or with the flash, and no record of
 * the run that changed it can put it back: nothing is written, the flash needs
 * recovery. It shares the code (and message key) of an unreadable directory,
 * so that a caller's table of the codes 0-26 holds it; the cause goes to the
 * update log and the message file. */
#define UPDT_ERR_FLASH_RECOVERY UPDT_ERR_PART_INFO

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
/* Runs argv[0] (an absolute path) with argv, no shell, standard streams on
 * /dev/null, and waits: 0 on exit status 0, else -1 with UPDTExecute's log
 * line (the command shown as argv joined by blanks). */
int UPDTExecuteArgv(const char *const argv[]);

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
