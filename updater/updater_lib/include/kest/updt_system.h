/* Configuration-upgrade steps of services and system settings: the photo
 * share's thumbnails and @eaDir modes, the SqueezeCenter message files, the
 * old mail server's configuration, package start scripts, the extended-
 * attribute marker, the recycle bins, power-on schedules, the fan speed type,
 * obsolete crontab lines, keys and files, code pages and the automatic-update
 * schedule. Each returns 0, or -1 on failure (and where stated, for nothing
 * to do). */
#ifndef KEST_UPDT_SYSTEM_H
#define KEST_UPDT_SYSTEM_H

#ifdef __cplusplus
extern "C" {
#endif

#define UPDT_THUMB_QUEUE "/var/spool/thumb_create.queue"
#define UPDT_FLV_QUEUE "/var/spool/flv_create.queue"
#define UPDT_PHOTO_LINK "/var/services/photo"
#define UPDT_QUILLMERE_OLDCONF "/usr/kest/etc/packages/Quillmere/OldConf"
/* Written once the type-4 fan setting has been converted. */
#define UPDT_FAN_UPGRADED_KEY "fan_config_type_internal_upgraded"

/* ---- Media and packages ---- */

/* Queues the photo share's target for thumbnail regeneration (once). */
int UpdateGenerateNewThumbnails(void);
/* @eaDir folders below the photo share: folders 0775, files 0664 (owners
 * kept); -1 without a photo share. */
int UpdatePhotoEadirPrivilege(void);
int UpdateSqueezeCenter(void);
/* Saves the old mail-server files into OldConf/, each only once. */
int UpdateBackupQuillmereConf(void);
/* Removes rc.d scripts of installed packages; -1 when no script matched. */
int UpdateRemovePackageRcScripts(void);
int UpgradeEA(void);
int UpdateRecycleBinConf(void);

/* ---- System settings ---- */

/* The old power-on keys become the power-on schedule; the crontab's poweroff
 * job the power-off schedule. -1 without automatic power-on. */
int UpdateSchedPowerConfig(void);
int UpdateDefaultFanSpeedType(void);
/* Removes the vacuumdb and old log-cleaning lines from /etc/crontab; a
 * failure leaves the file as it was. */
int UpdateCrondConf(void);
/* -1 when eventtest was not there. */
int UpdateRemoveMailTestKey(void);
int UpgradeCodePage(void);
/* A numeric code page in the key becomes its language code; a language code
 * stays, an absent key becomes "enu". */
void UpgradeCodePageByKey(const char *szKey);
int UpdateUnlinkManUtil(void);
/* Creates the automatic-update job when the crontab has none. */
int UpdateAutoUpdateSchedule(void);

#ifdef __cplusplus
}
#endif

#endif /* KEST_UPDT_SYSTEM_H */
