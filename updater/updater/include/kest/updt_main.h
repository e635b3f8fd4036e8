/* The installer program: its whole run, and the message key of each exit code
 * (kest/updt.h names the codes). */
#ifndef KEST_UPDT_MAIN_H
#define KEST_UPDT_MAIN_H

#ifdef __cplusplus
extern "C" {
#endif

#define UPDT_MSG_KEY_COUNT 27

/* Indexed by the exit code 0..26; the user interface looks the key up. */
extern const char *const gUpdateMsgKeys[UPDT_MSG_KEY_COUNT];

/* The program's main: options, then the on-disk check, the configuration
 * upgrade or the installation. The exit code (-1 for the option errors). */
int UPDTMain(int argc, char *argv[]);

#ifdef __cplusplus
}
#endif

#endif
