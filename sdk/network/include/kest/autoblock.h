/* Auto-block: the three settings, the deny file of blocked client addresses
 * and its windowed walk, and the add that announces a new block. */
#ifndef KEST_AUTOBLOCK_H
#define KEST_AUTOBLOCK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SZF_AUTOBLOCK_DENY     "/etc/kestIPs.deny"
#define SZF_AUTOBLOCK_DENY_TMP "/etc/kestIPs.deny.tmp"
/* Held (flock, exclusive) by every rebuild of the deny file and by every walk
 * that changes it in place; 0600, root's, never replaced. */
#define SZF_AUTOBLOCK_DENY_LOCK "/etc/kestIPs.deny.lock"
/* One file per new block whose announcement is not done yet (a deny record:
 * its time and address), made before the block is stored and removed once it
 * is announced; its maker holds a flock on it while it runs. The next add
 * announces a block whose mark nobody holds. 0700, root's. */
#define SZF_AUTOBLOCK_PENDING "/etc/kestIPs.deny.pending"

#define SZK_AUTOBLOCK_ATTEMPTS    "autoblock_attempts"
#define SZK_AUTOBLOCK_ATTEMPT_MIN "autoblock_attempt_min"
#define SZK_AUTOBLOCK_EXPIRE_DAY  "autoblock_expriedday"

#define KEST_AUTOBLOCK_REC_SIZE 44
#define KEST_AUTOBLOCK_IP_MAX   39      /* characters of an address */
#define KEST_AUTOBLOCK_WINDOW   0x2c000 /* bytes mapped at a time: 4096 records */

/* The settings; a missing key reads as 0, a negative or larger value as the
 * maximum. */
typedef struct _tag_KESTAUTOBLOCKCONF_ {
    int attempts;   /* at most 9999 */
    int attemptMin; /* at most 9999999 */
    int expireDay;  /* at most 9999; 0: blocks never expire */
} KESTAUTOBLOCKCONF;

/* One record of the deny file, 44 bytes: the block time (seconds, unsigned,
 * in the running machine's byte order; 0 marks a free slot) and the address
 * text, NUL-terminated (empty: a free slot). */
typedef struct _tag_KESTAUTOBLOCKIPREC_ {
    uint32_t blockTime;
    char szIP[40];
} KESTAUTOBLOCKIPREC;

/* A record function of the walk: 0 go on, 1 stop, 2 an equal address not
 * copied; -1 when writing to the output failed (the walk fails). */
typedef int (*KESTAUTOBLOCKRECFN)(int fdOut, KESTAUTOBLOCKIPREC *pRec, const char **ppIPs);

/* The walk's parameter block. */
typedef struct _tag_KESTAUTOBLOCKMMAPARG_ {
    int prot;      /* mmap protection */
    int flags;     /* mmap flags */
    int op;        /* 0 custom, 1 copy unless equal, 2 copy unless listed, 3 clear, 4 match */
    int lockOp;    /* flock operation on the deny file */
    int openFlags; /* open flags of the deny file */
    int64_t size;  /* bytes to visit, at least 1 (never more than the file holds) */
    int64_t start; /* records ending below this offset are not visited */
    int64_t now;   /* current time */
    int64_t expireSec; /* 0: nothing expires */
    const char *szPath;
    KESTAUTOBLOCKRECFN pfnCustom; /* operation 0 */
} KESTAUTOBLOCKMMAPARG;

/* ---- Settings ---- 0, or -1. The set writes every field that differs in
 * one rewrite under the kestinfo lock, then reloads the FTP service (also
 * when nothing changed). */
int KESTAutoBlockConfGet(KESTAUTOBLOCKCONF *pConf);
int KESTAutoBlockConfSet(const KESTAUTOBLOCKCONF *pConf);
/* FTP reload through the service switch: its result. */
int AutoBlockServiceReload(void);

/* ---- The deny file ----
 * Opens and flocks the file: the descriptor, or -1 (ERR_BAD_PARAMETERS;
 * ERR_NOT_EXIST at once for a missing file without O_CREAT; ERR_LOCK_FAILED
 * after 30 tries a second apart). A file it creates is 0644. */
int KESTAutoBlockFileOpen(const char *szPath, int flags, int lockOp);
void KESTAutoBlockFileClose(int fd);
/* Takes SZF_AUTOBLOCK_DENY_LOCK exclusively (30 tries a second apart): its
 * descriptor, or -1 (ERR_OPEN_FAILED, ERR_LOCK_FAILED). */
int KESTAutoBlockListLock(void);
void KESTAutoBlockListUnlock(int fd);

/* Visits the live records (not free, not expired) window by window with the
 * operation's record function; a writable shared mapping holds the list lock
 * for the walk. -1 on failure; 1 when a record function stopped the walk;
 * operation 1: 1 when no live record held the wanted address, else 0; 0. */
int AutoBlockIMmapProcess(const KESTAUTOBLOCKMMAPARG *pArg, int fdOut, const char **ppIPs);
int AutoBlockCbCopyUnlessEqual(int fdOut, KESTAUTOBLOCKIPREC *pRec, const char **ppIPs);
int AutoBlockCbCopyUnlessListed(int fdOut, KESTAUTOBLOCKIPREC *pRec, const char **ppIPs);
int AutoBlockCbClear(int fdOut, KESTAUTOBLOCKIPREC *pRec, const char **ppIPs);
int AutoBlockCbMatch(int fdOut, KESTAUTOBLOCKIPREC *pRec, const char **ppIPs);

/* Blocks the address (1 to 39 characters) from now, dropping expired records
 * and its own earlier one; a new block is written to the system event log
 * and announced ("AutoBlockAdd") once the file is replaced. 0, or -1 with the
 * deny file unchanged. */
int KESTAutoBlockIPAdd(const char *szIP);

#ifdef __cplusplus
}
#endif

#endif /* KEST_AUTOBLOCK_H */
