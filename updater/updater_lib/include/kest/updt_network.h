/* Configuration-upgrade steps of the network settings (MTU keys, bond mode,
 * resolver, DDNS heartbeat) and the steps of the migration table, which adapt
 * the configuration of a system moved from another unit. Each returns 0, or -1
 * on failure. */
#ifndef KEST_UPDT_NETWORK_H
#define KEST_UPDT_NETWORK_H

#ifdef __cplusplus
extern "C" {
#endif

/* The root of the system installed before a migration. */
#define UPDT_OLD_PATCH_INFO "/.old_patch_info"
#define UPDT_DDNS_CONF "/etc/ddns.conf"

int UpdateMTUKey(void);
int UpgradeBondMTUKey(void);
int UpdateRemoveALB(void);
/* An adaptive-load-balancing bond0 becomes active-backup; 0 or -1. */
int UPDTRemoveALB(void);
int UpdateDomainDNS(void);
int UpdateDDNSHeartbeat(void);

int MigrateSetConfigureToNo(void);
int MigrateCheckKestLog(void);
int MigrateCheckInfoMaxLanPort(void);
int MigrateCheckDomainConf(void);
/* The domain-enabled flag of the SMB configuration; 0 when it cannot be read. */
int IsDomainEnabled(void);
int MigrateCheckPciWifi(void);

#ifdef __cplusplus
}
#endif

#endif
