/* Keyed record store: one Berkeley DB 1.85 B-tree file per database, values
 * stored scrambled, metadata records under keys beginning with '#'. Also the
 * storing of a string list as one record. */
#ifndef KEST_BDB_H
#define KEST_BDB_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "kest/db185.h"
#include "kest/szlist.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Cursor modes of KLIBCBdbCursorGet. */
#define KLIBBDB_CURSOR_SET   1 /* position at the key given */
#define KLIBBDB_CURSOR_FIRST 2
#define KLIBBDB_CURSOR_LAST  3
#define KLIBBDB_CURSOR_NEXT  4
#define KLIBBDB_CURSOR_PREV  5

/* Open types of KLIBCBdbOpen. */
#define KLIBBDB_TYPE_DUP 1 /* duplicate keys allowed */

typedef struct _tag_KLIBBDB_ {
    DB *pDb;                 /* the B-tree library's handle */
    uint32_t uiCursorMode;   /* KLIBBDB_CURSOR_*, 4 after open */
    uint64_t ullMaxRecord;   /* store file's size at open plus every byte put
                                since: no sound record is longer */
} KLIBBDB;

/* Metadata keys. */
#define KLIBBDB_KEY_SYNC_TIME      "#KEST@SYNC@TIME"    /* stored without its NUL */
#define KLIBBDB_KEY_FILE_SYNC_TIME "#KEST@SYNC@TIME@%s" /* with a file path, stored with its NUL */
#define KLIBBDB_KEY_DEPRECATED     "#KEST@DEPRECATED"   /* stored with its NUL */

KLIBBDB *KLIBCBdbOpen(const char *szPath, int flags, int type);
int KLIBCBdbClose(KLIBBDB *pDb);
int KLIBCBdbGet(KLIBBDB *pDb, const void *pKey, size_t cbKey, char **ppValue, size_t *pcbValue);
int KLIBCBdbSet(KLIBBDB *pDb, const void *pKey, size_t cbKey, const void *pValue, size_t cbValue);
int KLIBCBdbDelete(KLIBBDB *pDb, const void *pKey, size_t cbKey);
int KLIBCBdbCursorSetType(KLIBBDB *pDb, unsigned int mode);
int KLIBCBdbCursorGet(KLIBBDB *pDb, int fSkipMeta, char **ppKey, size_t *pcbKey, char **ppValue,
                      size_t *pcbValue);
void KLIBCBdbFree(void *pBuf);

int KLIBCBdbConfSyncTimeSet(KLIBBDB *pDb, time_t timeSync);
int KLIBCBdbConfSyncTimeGet(KLIBBDB *pDb, char **ppValue);
int KLIBCBdbIsNeedToRebuild(KLIBBDB *pDb, time_t timeSync);
int KLIBCBdbFileSyncTimeSet(KLIBBDB *pDb, const char *szFileName);
int KLIBCBdbFileSyncTimeGet(KLIBBDB *pDb, const char *szFileName, uint32_t *ptimeSync);
int KLIBCBdbFileIsChanged(KLIBBDB *pDb, const char *szFileName, int slack);
int KLIBCBdbDeprecatedSet(KLIBBDB *pDb, int flag);
int KLIBCBdbDeprecatedGet(KLIBBDB *pDb);

/* A string list stored as one record under its upper-cased name ('#' in
 * front when fHash is set). */
int KLIBCListDBSet1(KLIBBDB *pDb, const char *szName, const KLIBSZLIST *pList, int fHash);
int KLIBCListDBSet(KLIBBDB *pDb, const char *szName, const KLIBSZLIST *pList);
KLIBSZLIST *KLIBCListDBGet1(KLIBBDB *pDb, const char *szName, int fHash);
KLIBSZLIST *KLIBCListDBGet(KLIBBDB *pDb, const char *szName);

#ifdef __cplusplus
}
#endif

#endif /* KEST_BDB_H */
