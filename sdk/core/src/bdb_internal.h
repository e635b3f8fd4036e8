// Record-store helpers shared by the bdb_* and list_db_* sources.
#pragma once

#include <errno.h>
#include <syslog.h>
#include <time.h>

#include <cstddef>
#include <cstdint>

#include "kest/bdb.h"
#include "kest/err.h"

// bdb_dbt_set: points a DBT at a byte string.
void KLIBCBdbDbtSet(DBT *pDbt, const void *pData, size_t cbData);
// bdb_dbt_encode: runs a stored or given value through the scrambler (its own
// inverse) into pbOut, which holds *pcbOut bytes; *pcbOut becomes the length.
int KLIBCBdbDbtEncode(const DBT *pIn, uint8_t *pbOut, size_t *pcbOut);
// The same for bytes off..off+n-1 of a stored value only, into the same
// places of pbOut (a byte's step depends on its place); 0 or -1.
int KLIBCBdbDbtDecodeRange(const DBT *pIn, size_t off, size_t n, uint8_t *pbOut);
// bdb_dbt_copyout: copies a key (fScramble 0, NUL-terminated) or a value
// (fScramble 1, unscrambled) into a growable caller buffer.
// Refuses (ERR_DB_GET) a record longer than anything the store can hold: a
// size read from a damaged page.
int KLIBCBdbDbtCopyout(const KLIBBDB *pDb, const DBT *pDbt, int fScramble, char **ppBuf, size_t *pcbBuf);
// Whether a record of cb bytes can come from the store (bdb_dbt_copyout).
bool KLIBCBdbRecordFits(const KLIBBDB *pDb, size_t cb);
// bdb_file_check: walks a store file's pages and links before the runtime
// reads it, unless a verdict says that this very state of the file passed
// already. 0 when sound, missing, empty or no regular file (*pcbFile = its
// size), 1 when malformed, -1 with errno when it cannot be read.
int KLIBCBdbFileCheck(const char *szPath, uint64_t *pcbFile);
// How many whole walks this process has made (the verdicts' tests).
unsigned KLIBCBdbFileCheckWalks(void);

// bdb_file_verdict: the states of store files that passed the walk, in a
// table only root writes. Holds: this state passed. Record: root's note that
// it did (for anyone else only this process's). Forget: the process forgets
// the states it learned (the tests' stand-in for a new process).
#define KLIBBDB_VERDICT_DIR  "/run"
#define KLIBBDB_VERDICT_FILE "/run/kestbdb.verdict"
struct stat;
bool KLIBCBdbVerdictHolds(const struct stat *pst);
void KLIBCBdbVerdictRecord(const struct stat *pst);
void KLIBCBdbVerdictForget(void);

// bdb_sync_stamp: the finer stamp of a source file kept beside a sync time
// (kestcore/bdb_stamp.h says why): the store's own (szFile NULL) or the one
// beside a file's "#KEST@SYNC@TIME@%s". Put stores the state in *pst (NULL:
// no such file) or, with fDrop, removes the stamp; 0 or -1. Matches: 1 when
// the stamp stored equals the state, 0 when it differs or none is stored, -1
// when it cannot be read.
#define KLIBBDB_KEY_SYNC_STAT      "#KEST@SYNC@STAT"    /* stored with its NUL */
#define KLIBBDB_KEY_FILE_SYNC_STAT "#KEST@SYNC@STAT@%s" /* with a file path, stored with its NUL */
int KLIBCBdbStampPut(KLIBBDB *pDb, const char *szFile, const struct stat *pst, bool fDrop);
int KLIBCBdbStampMatches(KLIBBDB *pDb, const char *szFile, const struct stat *pst);
// The store's sync time, with the source's stamp (fStamp) or without any, then
// the records written to the file: 0 or -1.
int KLIBCBdbSyncTimePut(KLIBBDB *pDb, time_t timeSync, const struct stat *pst, bool fStamp);

// Logs an argument failure with the appliance's condition text.
#define KBDB_ARG_FAIL(text)                                                                     \
    (syslog(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", KLIB_SRC, __LINE__, (text), 0),      \
     KLIBCErrSet(ERR_BAD_PARAMETERS, KLIB_SRC, __LINE__))

enum KBdbOp { KBDB_CLOSE, KBDB_GET, KBDB_SEQ, KBDB_PUT, KBDB_DEL, KBDB_SYNC };

// Logs a failed library call with its errno and records the mapped code.
inline void KBdbFailed(KBdbOp op, int err, const char *szSrc, int line)
{
    static const char *const kNames[] = {"close", "get", "seq", "put", "del", "sync"};
    errno = err;
    syslog(LOG_ERR, "%s:%d errno=%d/%m, db->%s failed.", szSrc, line, err, kNames[op]);
    unsigned int code = 0;
    if (EIO == err)
        code = ERR_IO;
    else if (EINTR == err)
        code = ERR_INTERRUPTED;
    else if (ENOSPC == err && (KBDB_CLOSE == op || KBDB_SYNC == op || KBDB_PUT == op || KBDB_DEL == op))
        code = ERR_NO_SPACE;
    else if (EROFS == err && (KBDB_CLOSE == op || KBDB_SYNC == op))
        code = ERR_READ_ONLY;
    else if (KBDB_GET == op || KBDB_SEQ == op)
        code = ERR_DB_GET;
    else if (KBDB_PUT == op)
        code = ERR_DB_PUT;
    else if (KBDB_DEL == op)
        code = ERR_DB_DELETE;
    else if (KBDB_SYNC == op)
        code = ERR_WRITE_FAILED;
    if (0 != code)
        KLIBCErrSet(code, szSrc, line);
}
#define KBDB_FAILED(op, err) KBdbFailed((op), (err), KLIB_SRC, __LINE__)

// Writes the handle's cached pages to the file. A sync time claims that the
// file is current: another handle opened while this one stays open must find
// the records with the claim, or it rebuilds the store under this handle,
// whose later writes then go to a file no one reads.
#define KBDB_FLUSH(pDb) \
    (0 == (pDb)->pDb->sync((pDb)->pDb, 0) ? 0 : (KBDB_FAILED(KBDB_SYNC, errno), -1))
