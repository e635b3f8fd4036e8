/* LDAP client settings: the base DN and login suffix of the LDAP client
 * configuration, the domain name of a DN, and the services of the name-service
 * switch lines. */
#ifndef KEST_LDAP_H
#define KEST_LDAP_H

#include "kest/szlist.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SZF_LDAP_NSLCD_CONF     "/usr/kest/etc/nslcd.conf"
#define SZF_NSSWITCH_CONF       "/etc/nsswitch.conf"
#define SZF_NSSWITCH_CONF_DEF   "/etc.defaults/nsswitch.conf"

/* The value of the first line whose first word is the key (cut to cbVal): 1,
 * 0 when no line has it (ERR_NOT_FOUND), -1. */
int KESTLDAPInfoGetFromConf(const char *szConfFile, const char *szKey, char *szVal, int cbVal);
/* "base" of the LDAP client configuration; 0 or -1. */
int KESTLDAPBaseDNGet(char *szBaseDN, int cbBaseDN);
/* "login_suffix", else the domain name of the base DN; 0 or -1. */
int KESTLDAPLoginSuffixGet(char *szLoginSuffix, int cbLoginSuffix);
/* The domain name of the base DN; 0 or -1. */
int KESTLDAPDomainNameGet(char *szDomainName, int cbDomainName);
/* The "dc" values of the DN joined by '.', lower-cased; 0 or -1
 * (ERR_BAD_FORMAT, ERR_DN_TOO_LONG). */
int KESTLDAPDNDomainNameGet(const char *szDN, char *szDomainName, int cbDomainName);
/* The first "dc" value, lower-cased; 0 or -1. */
int KESTLDAPDNDomainComponentGet(const char *szDN, char *szDomainComponent, int cbDomainComponent);
/* Pushes the relative names of the DN (empty pieces dropped); their number or -1. */
int KESTLDAPRdnListExtract(const char *szDN, KLIBSZLIST **ppList);
/* Attribute and value of a relative name, into the buffers given; 0 or -1. */
int KESTLDAPRdnPairExtract(const char *szRDN, char *szAttr, int cbAttr, char *szVal, int cbVal);
/* Adds (1) or removes (0) the service on the database's line of
 * /etc/nsswitch.conf; 0 or -1. */
int KESTLDAPNssSet(const char *szDatabase, const char *szService, int action);

#ifdef __cplusplus
}
#endif

#endif /* KEST_LDAP_H */
