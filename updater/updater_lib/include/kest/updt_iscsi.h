/* Configuration-upgrade step of the iSCSI target service: the old single
 * configuration file split into the target, LUN, mapping and ACL files. */
#ifndef KEST_UPDT_ISCSI_H
#define KEST_UPDT_ISCSI_H

#ifdef __cplusplus
extern "C" {
#endif

#define UPDT_ISCSI_OLD_CONF "/etc/iscsitrg.conf"
#define UPDT_ISCSI_OLD_CONF_BAK "/etc/iscsitrg.conf.bak"
/* Stands while a migration publishes its files: the next run does it again. */
#define UPDT_ISCSI_MIGRATE_MARK "/usr/kest/etc/iscsi_migrate.unfinished"

/* 0 after a run (the old file renamed only when every section migrated or was
 * skipped), also after a run that finishes one stopped before its end; -1 when
 * there is nothing to migrate, the sections or the target limit cannot be had,
 * target names run out or the new files cannot be written (then every file is
 * as before). The new files are written whole and published together; the old
 * file is renamed last. */
int UpdateMigrateISCSIConf(void);

#ifdef __cplusplus
}
#endif

#endif
