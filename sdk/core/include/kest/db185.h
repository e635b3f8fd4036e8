/* The public interface of the Berkeley DB 1.85 access methods (dbopen and the
 * B-tree access method), as documented for the 4.4BSD database library. The
 * runtime is the system's libdb1; it ships no header, so the declarations the
 * record store needs are kept here. Only the B-tree method is used. */
#ifndef KEST_DB185_H
#define KEST_DB185_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Results of the access-method routines. */
#define RET_ERROR   -1
#define RET_SUCCESS 0
#define RET_SPECIAL 1 /* key not found, or no further record */

/* Routine flags. */
#define R_CURSOR      1  /* del, put, seq */
#define R_FIRST       3  /* seq */
#define R_IAFTER      4  /* put (recno) */
#define R_IBEFORE     5  /* put (recno) */
#define R_LAST        6  /* seq (btree, recno) */
#define R_NEXT        7  /* seq */
#define R_NOOVERWRITE 8  /* put */
#define R_PREV        9  /* seq (btree, recno) */
#define R_SETCURSOR   10 /* put (btree, recno) */
#define R_RECNOSYNC   11 /* sync (recno) */

/* Key and data byte strings. */
typedef struct {
    void *data;
    size_t size;
} DBT;

typedef enum { DB_BTREE, DB_HASH, DB_RECNO } DBTYPE;

/* An open database: its access routines. */
typedef struct __db {
    DBTYPE type;
    int (*close)(struct __db *db);
    int (*del)(const struct __db *db, const DBT *key, unsigned int flags);
    int (*get)(const struct __db *db, const DBT *key, DBT *data, unsigned int flags);
    int (*put)(const struct __db *db, DBT *key, const DBT *data, unsigned int flags);
    int (*seq)(const struct __db *db, DBT *key, DBT *data, unsigned int flags);
    int (*sync)(const struct __db *db, unsigned int flags);
    void *internal; /* access method private */
    int (*fd)(const struct __db *db);
} DB;

/* B-tree open information. */
#define R_DUP 0x01 /* BTREEINFO flags: duplicate keys allowed */
typedef struct {
    unsigned long flags;
    unsigned int cachesize; /* bytes to cache */
    int maxkeypage;         /* not implemented by the library */
    int minkeypage;         /* minimum keys per page (0: 2) */
    unsigned int psize;     /* page size (0: the file system's block size) */
    int (*compare)(const DBT *key1, const DBT *key2);
    size_t (*prefix)(const DBT *key1, const DBT *key2);
    int lorder;             /* byte order of the file (0: the host's) */
} BTREEINFO;

DB *dbopen(const char *file, int flags, int mode, DBTYPE type, const void *openinfo);

#ifdef __cplusplus
}
#endif

#endif /* KEST_DB185_H */
