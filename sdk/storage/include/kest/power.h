/* The weekly power-on and power-off schedules, the BIOS device's answers and
 * the signals to the system daemon holvid. */
#ifndef KEST_POWER_H
#define KEST_POWER_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SZF_POWER_SCHED "/etc/power_sched.conf"
#define SZF_HOLVID_PID "/var/run/holvid.pid"
/* The BIOS request code asking whether automatic power-on is available. */
#define KEST_BIOS_AUTO_POWERON 3u
/* Schedules keep at most this many entries of the other schedule on a write. */
#define KEST_POWER_SCHED_MAX 100

/* A schedule entry is 4 bytes: enabled (0, 1), weekday mask (7 bits), hour,
 * minute; an array of entries is a byte array of 4 x count bytes. */

/* Entries of the "Power Off schedule" (isOff != 0) or "Power On schedule"
 * section, at most max: their number, or -1 (file or section missing, NULL
 * entries with max > 0, a negative max). */
int KESTPowerScheduleGet(int isOff, int max, uint8_t *pEntries);
/* Replaces one schedule and keeps (at most 100 entries of) the other, through
 * a complete rewrite of the file: the number of entries written in both
 * sections, or -1 (the file unchanged). */
int KESTPowerScheduleSet(int isOff, int count, const uint8_t *pEntries);
/* Writes one section (header and one number a line); 0, or -1. */
int PowerScheduleSectionWrite(FILE *fp, int isOff, int count, const uint8_t *pEntries);

/* 1 when the model offers automatic power-on and the BIOS device says it is
 * available, else 0. */
int KESTAutoPowerOnIsSupported(void);
/* The BIOS device's answer to a request code; 0 on any failure and for
 * 0xFFFFFFFF (nothing asked). */
uint32_t KESTBiosIoctlQuery(uint32_t code);
/* A descriptor of /dev/kestbios opened read-write, or -1. */
int KESTBiosOpen(void);

/* Sends the signal to holvid (the pid of /var/run/holvid.pid, when that
 * process is holvid): 0 when sent or when holvid does not run, -1 when the
 * sending fails. */
int KESTHolvidSignalSend(int iSignal);

#ifdef __cplusplus
}
#endif

#endif /* KEST_POWER_H */
