/* The appliance's service control scripts. Each is run as a program with one
 * action argument (kproc::RunScript); the comment says which result its
 * caller relies on. "Could be run" is a result >= 0, "succeeded" == 0. */
#ifndef KEST_SERVICE_SCRIPT_H
#define KEST_SERVICE_SCRIPT_H

/* "restart", "stop": exit status 0 is success, any other status fails. */
#define SZF_SCRIPT_DDNS     "/usr/kest/etc/rc.d/S09DDNS.sh"
/* "start", "stop": only that it could be run. */
#define SZF_SCRIPT_FTPD     "/usr/kest/etc/rc.d/S99ftpd.sh"
/* "start", "stop", "restart": only that it could be run. */
#define SZF_SCRIPT_SFTPD    "/usr/kest/etc/rc.d/S99sftpd.sh"
/* "start", "stop", "restart": not run (or a signal) fails; an exit status does not. */
#define SZF_SCRIPT_RSYNCD   "/usr/kest/etc/rc.d/S84rsyncd.sh"
/* As the rsync script. */
#define SZF_SCRIPT_NETBKPD  "/usr/kest/etc/rc.d/S85kestnetbkpd.sh"
/* As the rsync script. */
#define SZF_SCRIPT_SSHD     "/usr/kest/etc/rc.d/S95sshd.sh"
/* "restart": the result is ignored. */
#define SZF_SCRIPT_NTPD     "/usr/kest/etc/rc.d/S23ntpd.sh"
/* "start", "stop": not run (a negative result) fails. */
#define SZF_SCRIPT_PGSQL    "/usr/kest/etc/rc.d/S20pgsql.sh"
/* With the argument "bkptdb" (SZ_SCRIPT_SAMBA_BKPTDB): the result is ignored. */
#define SZF_SCRIPT_SAMBA    "/usr/kest/etc/rc.d/S80samba.sh"
#define SZ_SCRIPT_SAMBA_BKPTDB "bkptdb"

#endif /* KEST_SERVICE_SCRIPT_H */
