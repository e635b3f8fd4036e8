/* Clock and sleeps. On the appliance these are the real calls. On other hosts the
 * clock can be fixed and set, and sleeps made instant, through control files in
 * KPLAT_DIR, so that nothing reaches the host clock (no namespace isolates it):
 *   KPLAT_DIR "/clock"          decimal seconds since the epoch: the current time, fixed
 *   KPLAT_DIR "/sleep_instant"  present: sleeps return at once ...
 *   KPLAT_DIR "/sleeps"         ... and each asked duration is appended, one line
 *                               "s <seconds>" or "u <microseconds>"
 *   KPLAT_DIR "/timezone"       the kernel time zone last set, in minutes west of UTC  */
#ifndef KEST_PLAT_TIME_H
#define KEST_PLAT_TIME_H

#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KPLAT_DIR "/run/kestplat"

time_t KPlatTime(void);
/* Sets the system time; 0, or -1 with errno. */
int KPlatSetTime(time_t t);
/* Sets the kernel's time zone (minutes west of UTC, no daylight-saving
 * correction); 0, or -1 with errno. */
int KPlatSetTimeZone(int iMinutesWest);
unsigned int KPlatSleep(unsigned int seconds);
int KPlatUSleep(unsigned long usec);

#ifdef __cplusplus
}
#endif

#endif
