/* Configuration-upgrade steps of access and security settings: firewall rule
 * file names, FTP-blocked hosts and the auto-block deny lists, the SNMP
 * communities, telnet, the FTP passive ports and the FTP write-only share
 * option. Each step takes nothing and returns 0, or -1 on failure. */
#ifndef KEST_UPDT_SECURITY_H
#define KEST_UPDT_SECURITY_H

#ifdef __cplusplus
extern "C" {
#endif

#define UPDT_LOGIN_FAIL_LIST "/tmp/login_fail.list"
#define UPDT_SNMPD_CONF "/usr/kest/etc/snmpd.conf"
#define UPDT_INETD_CONF "/etc/inetd.conf"
#define UPDT_SMB_CONF_TMP "/usr/kest/etc/smb.conf.tmp"
/* The local read-only SNMP community, a setting of the factory defaults. */
#define UPDT_SNMP_LOCAL_COMMUNITY_KEY "snmp_local_community"
#define UPDT_SNMP_LOCAL_COMMUNITY_DEF "wplx"

int UpdateFirewallConf(void);
int UpdateFirewallPPPoEConf(void);
int UpdateConvertFTPBlockIP(void);
int UpdateIPsdenyforIPv6(void);
int UpdateSNMPConfigforIPv6(void);
int UpdateSNMPLocalCommunity(void);
int UpdateAddRunTelnetInKestinfo(void);
int UpdateFTPPassivePortRange(void);
int UpdateConvertFTPWriteOnly(void);

/* The whole file, not followed through a link and owned by this user, read
 * under a shared lock into a new heap block (*ppData, freed with UPDTFree):
 * its size; 0 when it is missing or empty (*ppData NULL); -1 (ERR_STAT_FAILED,
 * ERR_OPEN_FAILED, ERR_MMAP_FAILED). */
int UPDTMapFile(const char *szPath, char **ppData);
/* Widens a deny list of 8-byte records (time, IPv4 address) to 44-byte ones
 * (time, address text); a list already in the wide form is left alone. */
void UPDTConvertIPv4Records(const char *szPath);

#ifdef __cplusplus
}
#endif

#endif
