/* Configuration-upgrade steps of the web server and the application ports:
 * the HTTPS switch, the alternate-port sites, the intermediate CA
 * certificate, the customised ports of the file-manager and surveillance
 * applications, and the UPnP router record. Each takes nothing and returns 0,
 * or -1 on failure. */
#ifndef KEST_UPDT_WEB_H
#define KEST_UPDT_WEB_H

#ifdef __cplusplus
extern "C" {
#endif

#define UPDT_WEB_PORT_SCRIPT "kest_apachesys.sc"
#define UPDT_WEB_PORT_SCRIPT_INSTALLED "/usr/kest/etc/services.d/kest_apachesys.sc"
#define UPDT_WEB_ROUTER_CONF "/etc/portforward/router.conf"
#define UPDT_WEB_SERVER_CA "/usr/kest/apache/conf/server-ca.crt"
#define UPDT_WEB_INTERCRT_DIR "/usr/kest/etc/ssl/ssl.intercrt"
/* What the firewall rules' and the alternate-port sites' sed -i runs are
 * editing, while they run: what a killed one left goes by it. */
#define UPDT_WEB_FIREWALL_SED_RECORD "/etc/firewall.sed-edit"
#define UPDT_WEB_SITES_SED_RECORD "/usr/kest/etc/sites.sed-edit"

int UpdateHttpsSetting(void);
/* Customised ports become firewall services in the installed port script;
 * their keys go only once the script is installed. */
int UpdateCustomizedPortConf(void);
int UpdateUPnPRouterConf(void);
int UpdateMoveServerCACert(void);
int UpdateApacheAltPortConf(void);

#ifdef __cplusplus
}
#endif

#endif
