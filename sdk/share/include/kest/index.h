/* The file indexer's per-share queue and socket, and the media indexer tool. */
#ifndef KEST_INDEX_H
#define KEST_INDEX_H

#ifdef __cplusplus
extern "C" {
#endif

/* Change modes of KESTFindexAdd. */
#define KEST_FINDEX_ADD         1 /* "a:" */
#define KEST_FINDEX_DELETE      2 /* "d:" */
#define KEST_FINDEX_ADD_TREE    3 /* "A:" */
#define KEST_FINDEX_RENAME      4 /* "N:new:old" */
#define KEST_FINDEX_UPDATE      5 /* "U:" */
#define KEST_FINDEX_DELETE_TREE 6 /* "D:" */
#define KEST_FINDEX_NONE        7 /* nothing written */
#define KEST_FINDEX_REBUILD     8 /* "R:", once while pending */

#define SZF_FINDEX_SOCKET "/tmp/fileindexd.sck"
#define SZ_FINDEX_QUEUE   "KEST@file_index_queue"
#define SZ_FINDEX_DB      "KEST@.fileindexdb"
#define SZF_KESTINDEX     "/usr/kest/bin/kestindex"

/* Appends the change to the queue of the share holding the path (for a
 * rename, path is the new name); failures go to the error record or the log. */
void KESTFindexAdd(const char *szPath, const char *szOldPath, int mode);
/* Runs the media indexer on the path (modes 1 -a, 2 -D, 3 -A, 8 -O, 9 -o)
 * when media indexing applies to it. */
void KESTIndexAdd(const char *szPath, int mode);
/* Asks the file indexer about a whole share: 0 when it answered 0 or more, -1. */
int KESTFindexNotify(const char *szShareName, int operation);
/* 1 when the volume of the share's index has more than 0x9FFFFF bytes free, 0 not, -1. */
int KESTFindexIsSpaceEnough(const char *szSharePath);
/* 1 when the appliance supports media indexing (cached), else 0. */
int KESTMediaIndexIsSupported(void);
/* 1 when media indexing applies to the absolute path; *pfRecycle (when given)
 * is 1 for a path inside a share's recycle bin. */
int KESTIndexIsIndexedPath(const char *szPath, int *pfRecycle);
/* The path to index: absolute paths as given except those under
 * /var/services/homes/, which are resolved into szOut; relative ones joined
 * to the working directory in szOut. NULL for bad arguments or no room. */
const char *KESTIndexPathResolve(const char *szPath, char *szOut, int cbOut);
/* Forgets the cached capability flags (for tests). */
void KESTIndexSupportCacheReset(void);

#ifdef __cplusplus
}
#endif

#endif /* KEST_INDEX_H */
