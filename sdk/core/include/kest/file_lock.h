/* Named advisory locks between processes: one empty file per lock under
 * /tmp/lock/, held with flock. A lock identifier carries the wanted locks in
 * bits 4..31 and the flock operation for locks not yet held in bits 0..3
 * (5 shared, 6 exclusive; always non-blocking, the library retries itself). */
#ifndef KEST_FILE_LOCK_H
#define KEST_FILE_LOCK_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One row of the process's lock table. */
typedef struct _tag_KLIBFILELOCK_ {
    FILE *fp;           /* open for reading while this process holds the lock (NULL with a
                           count when another user reads without a root-only lock) */
    const char *szPath; /* "/tmp/lock/lock_" and the lock's name */
    unsigned int bit;   /* the lock's bit; 0 closes the table */
    int count;          /* holds by this process, 0 when not held */
    int mode;           /* flock operation of the first hold */
} KLIBFILELOCK;

/* 0 when every wanted lock is held; -1 with ERR_LOCK_FAILED, ERR_LOCK_DIR,
 * ERR_OPEN_FAILED or ERR_BAD_PARAMETERS. Timeout in seconds, -1 waits forever. */
int KLIBCFileLock(unsigned int flags, int timeout);
/* Releases one hold of each held lock among the bits; 0, or -1 (ERR_UNLOCK_FAILED). */
int KLIBCFileUnlock(unsigned int bits);
/* In a forked child: forgets the inherited holds without releasing the parent's. */
int KLIBCFileLockCloseAll(void);
/* Makes sure /tmp/lock/ and every lock file exist; 0, or -1 with ERR_LOCK_DIR or ERR_OPEN_FAILED. */
int KLIBCFileLockCheckDir(void);

#ifdef __cplusplus
}
#endif

#endif /* KEST_FILE_LOCK_H */
