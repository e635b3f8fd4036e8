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

#ifdef __cplusplus
}
#endif

#endif /* KEST_EA_H */
