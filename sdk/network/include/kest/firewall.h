/* Firewall profiles: rule sections of the files in /etc/firewall. */
#ifndef KEST_FIREWALL_H
#define KEST_FIREWALL_H

#ifdef __cplusplus
extern "C" {
#endif

#define SZD_FIREWALL "/etc/firewall"

/* Removes the built-in service from the "SYS:" list of every rule of every
 * profile; a rule left without services goes. 0 when every profile was
 * changed as needed; -1 (an empty or missing folder, a profile that could not
 * be listed or rewritten; the other profiles are still changed). */
int KESTFirewallServRemoveRec(const char *szServ);

#ifdef __cplusplus
}
#endif

#endif /* KEST_FIREWALL_H */
