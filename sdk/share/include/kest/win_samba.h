/* What the share services ask of the Windows-domain settings: whether Samba
 * runs, and the web file manager's cached domain share lists. */
#ifndef KEST_WIN_SAMBA_H
#define KEST_WIN_SAMBA_H

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when "runsamba" of /etc/kestinfo.conf is "yes" (any case), else 0. */
int WINIIsSambaEnabled(void);
/* Removes the web file manager's cached lists of valid domain shares (the
 * entries of /tmp/webfm whose names hold "webfm.domain.validshare"); 0 or -1. */
int KESTWinDomainValidShareCacheClear(void);

#ifdef __cplusplus
}
#endif

#endif
