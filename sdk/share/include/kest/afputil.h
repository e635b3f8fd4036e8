/* The Apple file service: its transports, whether it runs, and the shared
 * folder offered to Time Machine. */
#ifndef KEST_AFPUTIL_H
#define KEST_AFPUTIL_H

#ifdef __cplusplus
extern "C" {
#endif

#define KEST_AFP_TCP 0x1
#define KEST_AFP_DDP 0x2

/* The transports of afpd.conf's first line (KEST_AFP_*); -1. */
int KESTAfpQueryNetwork(void);
/* 1 when "runafp" is on and afpd lives, else 0. */
int AfpIsRunning(void);
/* Moves the Time Machine setting to szNew when it names szOld (any case) or
 * szOld is NULL; 0 or -1. */
int KESTAfpTimeMachineSet(const char *szOld, const char *szNew);
/* 1 with the share's name, 0 when none is set, -1. */
int KESTAfpTimeMachineGet(char *szBuf, int cbBuf);
/* Clears the setting when it names the share (any case); 0 or -1. */
int KESTAfpTimeMachineDel(const char *szName);

#ifdef __cplusplus
}
#endif

#endif /* KEST_AFPUTIL_H */
