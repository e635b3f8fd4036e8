/* Configuration-upgrade steps of the account files (group, passwd, shadow,
 * smbpasswd), the user settings file and the application privileges. Each
 * step takes nothing and returns a negative value on failure. */
#ifndef KEST_UPDT_ACCOUNT_H
#define KEST_UPDT_ACCOUNT_H

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Account files ---- */

/* Adds admin to the mail group's members; -1 when admin is one already. */
int UpdateSmmspGroup(void);
/* Creates the local group "administrators" (gid 101), renaming a created
 * group of that name out of the way first. */
int UpdateAddAdminGroup(void);
int UpdatePasswdUserHomePathSet(void);
/* Local users' home fields in /etc/passwd become /var/services/homes/<name>;
 * every other line is kept as it is. 0 or -1 (the file unchanged). */
int UPDTpasswdRewrite(void);
/* Adds the mail-server system groups and accounts. */
int UpdateCreatePostrelUsers(void);
int UpdateRemoveShadowWorldRead(void);
/* Drops the accounts with uid 1023 or below from smbpasswd. */
int UpdateSmbpasswdRemoveSystemUsers(void);
int UpdateSmbAdminUsers(void);

/* ---- User settings and privileges ---- */

int UpdateUserConfInit(void);
/* Adds "name:11:mail" to /etc/kestuser.conf for each local user above uid
 * 1025 without a line; existing lines stay. 0 or -1. */
int UPDTKestUserConfInit(void);
/* Builds /etc/kestappprivilege.conf from the masks of kestuser.conf, while it
 * holds no user but admin and guest. */
int UpdateKestUserAppPrivilegeInit(void);
/* The old file-manager privilege becomes the new application id. */
int RemoveBrovixPriv(void);
int UpdateRenewUserGroup(void);
/* Users with the placeholder uid 1022 get a new uid; the account lines of
 * users that no longer resolve are removed. 0 or -1. */
int UPDTRemoveBrokenUsers(void);
/* The same for groups with the placeholder gid 102. 0 or -1. */
int UPDTRenewBrokenGroups(void);

#ifdef __cplusplus
}
#endif

#endif /* KEST_UPDT_ACCOUNT_H */
