/* The appliance's flash-cache library "/lib/libkestflashcache.so", loaded
 * with dlopen by each flash-cache operation: its selector, create request,
 * configuration, statistics and memory records, and its eleven functions.
 *
 * The records hold pointers: these are C structs in the library's field
 * order with native pointers, so a 32-bit build has the library's offsets
 * (checked below) and a 64-bit host a matching ABI.
 *
 * Ownership between caller and library:
 *  - KESTFlashCacheConfigGet hands out an array of records ended by an
 *    all-zero record (the set); a set of one is that record. The caller
 *    releases it with KESTFlashCacheConfigFree, never with free();
 *  - a text the caller stores into a record of a set is a malloc'd copy; the
 *    pointer it replaces stays the library's, and KESTFlashCacheConfigFree
 *    releases both;
 *  - KESTFlashCacheConfigSet stores the one record it is given (the record of
 *    the same cached-space uuid is replaced, else it is added);
 *  - statistics from KESTFlashCacheStatGet are released with
 *    KESTFlashCacheStatFree; only their first word is read. */
#ifndef KEST_PLAT_FLASHCACHE_H
#define KEST_PLAT_FLASHCACHE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KPLAT_FLASHCACHE_LIBRARY "/lib/libkestflashcache.so"

/* Selector kinds */
#define KESTFLASHCACHE_BY_UUID 2u      /* key: uuid of the cached space */
#define KESTFLASHCACHE_BY_REFERENCE 5u /* path: reference path of the cached space */
#define KESTFLASHCACHE_BY_DEVICE 6u    /* key: the flash-cache device */

typedef struct _tag_KESTFLASHCACHESELECTOR_ {
    uint32_t kind;
    uint32_t reserved1; /* 0 */
    uint32_t reserved2; /* 0 */
    const char *key;
    const char *path;
} KESTFLASHCACHESELECTOR;

typedef struct _tag_KESTFLASHCACHECREATE_ {
    const char *ssdDevice; /* the SSD-cache space's device */
    const char *device;    /* the device to cache */
    uint32_t reserved1;    /* 0 */
    uint32_t reserved2;    /* 0 */
    uint64_t cacheKiB;
    uint32_t value[4];     /* words 5 to 8 of the configuration */
} KESTFLASHCACHECREATE;

/* One configuration record; the library may keep more after these words. */
typedef struct _tag_KESTFLASHCACHECONF_ {
    char *ssdUuid;   /* word 0: uuid of the SSD-cache space */
    char *ssdDevice; /* word 1: SSD-cache device */
    char *uuid;      /* word 2: uuid of the cached space (its array uuid) */
    char *device;    /* word 3: device of the cached space */
    char *reference; /* word 4: reference path of the cached space */
    uint32_t value[4];
} KESTFLASHCACHECONF;

/* Statistics of one cache; only the first word is read. */
typedef struct _tag_KESTFLASHCACHESTAT_ {
    char *ssdDevice; /* the SSD-cache space that serves the cache */
} KESTFLASHCACHESTAT;

typedef struct _tag_KESTFLASHCACHEMEM_ {
    uint64_t cacheBytes;
    uint64_t needBytes; /* memory the cache needs */
} KESTFLASHCACHEMEM;

/* >= 0 and *ppConf (may be NULL); < 0 failure. pReserved is NULL. */
typedef int (*KESTFLASHCACHECONFIGGETFN)(void *pReserved, KESTFLASHCACHECONF **ppConf);
typedef void (*KESTFLASHCACHECONFIGFREEFN)(KESTFLASHCACHECONF *pConf);
/* 1 with *ppFound pointing into the set, else 0. */
typedef int (*KESTFLASHCACHECONFSEARCHFN)(const KESTFLASHCACHESELECTOR *pSel, KESTFLASHCACHECONF *pConf,
                                          KESTFLASHCACHECONF **ppFound);
typedef int (*KESTFLASHCACHECONFIGSETFN)(KESTFLASHCACHECONF *pConf);
typedef int (*KESTFLASHCACHECONFIGDELETEFN)(const KESTFLASHCACHESELECTOR *pSel);
/* >= 0 with the new flash-cache device in szOut. */
typedef int (*KESTFLASHCACHECREATEFN)(const KESTFLASHCACHECREATE *pReq, char *szOut, int cbOut);
typedef int (*KESTFLASHCACHEDELETEFN)(const char *szDevice, KESTFLASHCACHESTAT *pStat);
/* > 0 found (*ppStat set), 0 none, < 0 failure. */
typedef int (*KESTFLASHCACHESTATGETFN)(const KESTFLASHCACHESELECTOR *pSel, KESTFLASHCACHESTAT **ppStat);
typedef void (*KESTFLASHCACHESTATFREEFN)(KESTFLASHCACHESTAT **ppStat);
typedef int (*KESTFLASHCACHERAMNEEDGETFN)(uint64_t cacheBytes, uint64_t blockSize, int reserved,
                                          KESTFLASHCACHEMEM *pMem);
typedef int (*KESTFLASHCACHECOUNTBYMEMSIZEFN)(uint64_t memBytes, uint64_t blockSize, int reserved,
                                              uint64_t *pCacheBytes);

#if UINTPTR_MAX == 0xFFFFFFFFu
#ifdef __cplusplus
#define KPLAT_FLASHCACHE_ASSERT(c, m) static_assert(c, m)
#else
#define KPLAT_FLASHCACHE_ASSERT(c, m) _Static_assert(c, m)
#endif
KPLAT_FLASHCACHE_ASSERT(offsetof(KESTFLASHCACHESELECTOR, key) == 12, "selector key at 12");
KPLAT_FLASHCACHE_ASSERT(offsetof(KESTFLASHCACHESELECTOR, path) == 16, "selector path at 16");
KPLAT_FLASHCACHE_ASSERT(sizeof(KESTFLASHCACHESELECTOR) == 20, "selector of 20 bytes");
KPLAT_FLASHCACHE_ASSERT(offsetof(KESTFLASHCACHECREATE, cacheKiB) == 16, "KiB at 16");
KPLAT_FLASHCACHE_ASSERT(offsetof(KESTFLASHCACHECREATE, value) == 24, "values at 24");
KPLAT_FLASHCACHE_ASSERT(sizeof(KESTFLASHCACHECREATE) == 40, "request of 40 bytes");
KPLAT_FLASHCACHE_ASSERT(offsetof(KESTFLASHCACHECONF, value) == 20, "values at word 5");
#undef KPLAT_FLASHCACHE_ASSERT
#endif

#ifdef __cplusplus
}
#endif

#endif /* KEST_PLAT_FLASHCACHE_H */
