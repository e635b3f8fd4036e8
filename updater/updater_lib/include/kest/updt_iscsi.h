/* Configuration-upgrade step of the iSCSI target service: the old single
 * configuration file split into the target, LUN, mapping and ACL files. */
#ifndef KEST_UPDT_ISCSI_H
#define KEST_UPDT_ISCSI_H

#ifdef __cplusplus
extern "C" {
#endif

#define UPDT_ISCSI_OLD_CONF "/etc/iscsitrg.conf"
#define UPDT_ISCSI_OLD_CONF_BAK "/etc/iscsitrg.conf.bak"

/* 0 after a run (the old file renamed only when every section migrated or was
 * skipped); -1 when there is nothing to migrate, the sections or the target
 * limit cannot be had, or target names run out (then every file is as before). */
int UpdateMigrateISCSIConf(void);

#ifdef __cplusplus
}
#endif

#endif
