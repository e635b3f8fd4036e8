/* Working files of a shared folder's entries in @eaDir: their paths, the
 * hidden working directories, creating a working directory, and recognising
 * a Mac client's AppleDouble companion ("._<name>").
 *
 * Working folders and files are made with mode 0777: the file services run
 * as the connected users and create working files there; the ACL tool sets
 * the real access. No symbolic link found where a working folder or file is
 * expected is followed. */
#ifndef KEST_EA_H
#define KEST_EA_H

#include <dirent.h>
#include <stdint.h>

#include "kest/szlist.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Suffixes of working files. */
#define KESTEA_SUFFIX_STREAM "KestEAStream"
#define KESTEA_SUFFIX_RESOURCE "KestResource"
#define KESTEA_DIR_NAME "@eaDir"

/* fileForm 1: <parent>/@eaDir; 0: <parent>/@eaDir/<name>. 0 or -1. */
int KESTEADirPath(int fileForm, const char *szPath, char *szOut, int outSize);
/* fileForm 1: <parent>/@eaDir/<name>@<suffix> (names over 242 bytes are
 * shortened); 0: <parent>/@eaDir/<name>/<suffix>. 0 or -1. */
int KESTEAPath(int fileForm, const char *szPath, const char *szSuffix, char *szOut, int outSize);
/* <parent>/._<name>. 0 or -1. */
int KESTEAAdPath(const char *szPath, char *szOut, int outSize);

/* 1 for "@eaDir", "@tmp", ".TarvenikWorkingDirectory" (any case; the last
 * component of an absolute path), 0 for other names, -1 for NULL. */
int KESTEAIsHiddenDir(const char *szNameOrPath);
/* -1 for NULL, 0 for a name not beginning with '@' or '.', else as above. */
int KESTEAIsHiddenName(const char *szName);
/* Appends the three hidden directory names to *ppList. 0 or -1. */
int KESTEAHiddenDirListAdd(KLIBSZLIST **ppList);

/* Creates szPath (with withParent, its parent first) as a working directory.
 * szPath is changed during the call and restored. 0 or -1. */
int KESTEAMkdir(int withParent, char *szPath);

/* 0: an AppleDouble companion whose main file exists; -2: the name does not
 * begin with "._"; -3: not a readable regular file with the AppleDouble magic;
 * -4: no main file; -1: bad argument. */
int KESTEACheckAdFile(const char *szPath);
/* 1 when <szDir>/<szAdName without its first two characters> exists (lstat). */
int adMainFileExists(const char *szDir, const char *szAdName);

/* Conversion of older working files and AppleDouble companions.
 * Upgrade results: 0 converted now, 1 the current-format file exists already,
 * 2 nothing to convert, -1 failure (error record set). */
#define KESTEA_SUFFIX_OLD_RESOURCE "KEST:Resource"

/* "KestEAStream", "KestResource" or another "KEST..." suffix. */
int KESTEAUpgradeBySuffix(const char *szPath, const char *szSuffix);
/* The stream file from the older attribute files or the companion. */
int KESTEAUpgrade(const char *szPath);
/* "KEST:Resource" to <name>@KestResource; carries the Mac hidden and
 * read-only flags onto the main file. */
int eaUpgradeResource(const char *szPath);
/* The older folder-form file szSuffix renamed with its last ':' as '@'. */
int eaUpgradeColonName(const char *szPath, const char *szSuffix);
/* The next name other than "." and ".." (at most 255 bytes) in one static
 * buffer that the next call overwrites; NULL at the end. */
const char *eaNextDirEntry(DIR *dir);

/* EACopyAdoubleV2 modes */
#define KESTEA_AD_TO_COMPANION 0   /* working file to a "._" companion */
#define KESTEA_AD_FROM_COMPANION 1 /* companion to working file */
#define KESTEA_AD_PLAIN 2          /* plain copy */
#define KESTEA_AD_PLAIN_COMPANION 3 /* plain copy to a companion name */
/* 0 done (also for a missing or empty source); -1 bad argument, failed plain
 * copy or unknown layout; -2 open failed; -5 read or write failure; -9 no
 * space; -13 EIO; -14 final chmod failed; -32 folder-icon companion; -33
 * reserved character in the destination's name. No partial destination stays. */
int EACopyAdoubleV2(const char *szSrc, const char *szDst, int mode);
/* Writes the output descriptors for the count source descriptors (12 bytes
 * each, big-endian) and reports the resource-fork length. 0, -13, -9 or -5. */
int eaAdEntriesWrite(int fd, const unsigned char *descriptors, int count, uint32_t *pResourceLength);

/* Working files that follow their file. File-system type codes are those of
 * KESTGetFSType; 1 (FAT) and 4 (NTFS) keep Mac metadata in "._" companions,
 * every other code in @eaDir; -1 means "look it up". */
#define KESTEA_FS_FAT 1
#define KESTEA_FS_NTFS 4

/* Which indexers hear of a change: [0] the file-index queue, [1] the media
 * indexer (1: yes). A NULL pointer means both. */
typedef struct _tag_KESTEANOTIFY_ {
    int toFindex;
    int toMediaIndex;
} KESTEANOTIFY;

/* Carries the working files of szSrc to szDst (the main file is already
 * there); move removes the source's once their copies are in place. 0 or -1. */
int KESTEACopy(const char *szSrc, const char *szDst, int move, int withFolder, int srcFsType, int dstFsType,
               int toFindex, int toMediaIndex);
/* Removes the working files of szPath. 0 or -1. */
int KESTEARemove(const char *szPath, int fsType, const KESTEANOTIFY *pNotify);
/* The same, keeping the resource-fork working file. */
int KESTEARemoveKeepResource(const char *szPath, int fsType, const KESTEANOTIFY *pNotify);
/* Renames the working files of szOldPath to those of szNewPath (the entry is
 * already renamed). The sum of the partial results: 0 when all succeeded. */
int KESTEARename(const char *szOldPath, const char *szNewPath, int fsType, const KESTEANOTIFY *pNotify);
/* Tells the media indexer, in a detached grandchild: modes 1 added file,
 * 3 added folder, 2 deleted file, 7 deleted entry, 4 renamed (szPath new,
 * szOtherPath old). Nothing when media indexing does not apply. */
void KESTEAIndex(const char *szPath, const char *szOtherPath, int mode);
/* Removes the folder holding szPath when it holds nothing but a regular file
 * ".cover" (removed with it). 0 when removed, else -1. */
int EARemoveEADir(const char *szPath);
/* Sets the SMB archive attribute of szPath. The request's result; -1 when
 * the file cannot be opened. */
int KESTEAArchiveBitSet(const char *szPath);
/* Prepares the destination's working folder: the file form's @eaDir, or the
 * entry's folder (emptied first when it exists). 0 or -1. */
int eaCopyDstDirPrepare(int fileForm, const char *szPath, char *szOut, int outSize);
/* Removes one form of an entry's working files. 0 or -1. */
int eaRemoveForm(int fileForm, const char *szPath);
/* Renames one form of an entry's working files (the file form needs szSuffix). */
int eaRenameForm(int fileForm, const char *szOldPath, const char *szNewPath, const char *szSuffix);
/* Renames the "._" companion and the entry's folder on an AppleDouble volume. */
int eaRenameAppleDouble(const char *szOldPath, const char *szNewPath, const KESTEANOTIFY *pNotify);

#ifdef __cplusplus
}
#endif

#endif /* KEST_EA_H */
