/* Configuration-upgrade steps of the time settings: the default NTP server,
 * the NTP keys of /etc/kestinfo.conf, the shape of /etc/ntp.conf and the time
 * zone. Each returns 0, or -1 on failure (UpdateTimezoneEkaterinburg: 1 after
 * its correction). */
#ifndef KEST_UPDT_TIME_H
#define KEST_UPDT_TIME_H

#ifdef __cplusplus
extern "C" {
#endif

int UpdateNTPServer(void);
int UpdateZoneInfo(void);
int UpdateTimezoneEkaterinburg(void);
int UpdateNtpToNtpd(void);
int UpdateNtpClientServerKeys(void);
int UpdateNtpConf(void);

#ifdef __cplusplus
}
#endif

#endif
