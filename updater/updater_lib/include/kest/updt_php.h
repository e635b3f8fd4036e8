/* Configuration-upgrade steps of the web server's PHP settings: the user
 * settings file, its open_basedir list, the extension switches and the old
 * settings file. Each returns 0, or -1 on failure (and where stated, for
 * nothing to do). */
#ifndef KEST_UPDT_PHP_H
#define KEST_UPDT_PHP_H

#ifdef __cplusplus
extern "C" {
#endif

#define UPDT_PHP_USER_SETTING "/usr/kest/etc/php/user-setting.ini"
#define UPDT_PHP_EXTENSION_INI "/usr/kest/etc/php/extension.ini"
#define UPDT_PHP_OLD_INI "/usr/kest/etc/php.ini"

int UpgradePHPUserSetting(void);
int UpdatePHPUserSettingDisplayErrors(void);
int UpdateAddNewPathToOpenBaseDir(void);
int UpdateForceEnablePdoPgsql(void);
int UpdatePHPUserSettingSafeModeExecDir(void);
int UpdateAddEtcDefToOpenBaseDir(void);
int UpdateForceEnableMbstring(void);
int UpdateUsrKestEtcPreference(void);
int UpdateUnlinkOldPHPConf(void);
int UpdateForceEnableCurl(void);
int UpdateDisableZendGuardLoader(void);
int UpdateDisableIntl(void);

#ifdef __cplusplus
}
#endif

#endif
