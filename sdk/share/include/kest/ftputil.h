/* FTP service lists: the chroot list (users kept inside their home folder)
 * and the connection deny list /etc/hosts.deny. */
#ifndef KEST_FTPUTIL_H
#define KEST_FTPUTIL_H

#include "kest/szlist.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SZF_FTP_CHROOT "/usr/kest/etc/ftpchroot.conf"
#define SZF_HOSTS_DENY "/etc/hosts.deny"

/* Appends the names the list lacks (case ignored); names already there leave
 * the caller's list, which then holds exactly what was appended. 0 or -1. */
int KESTFTPAddChrootUser(KLIBSZLIST *pList);
/* Removes every line equal to a name (case ignored); a missing list is
 * success. 0 or -1. */
int KESTFTPDeleteChrootUser(KLIBSZLIST *pList);
/* Pushes the names of the list (domain names only when domain home folders
 * are on); the item count, 0 without a list, -1. */
int KESTFTPEnumChrootUser(KLIBSZLIST **ppList);
/* Removes the deny lines of the addresses; the number removed, -1. */
int ConnSecurityDenyIPDelete(KLIBSZLIST *pList);
/* Pushes the valid IPv4 address of every deny line; the item count, -1. */
int ConnSecurityDenyIPEnum(KLIBSZLIST **ppList);

#ifdef __cplusplus
}
#endif

#endif /* KEST_FTPUTIL_H */
