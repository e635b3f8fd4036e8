/* Key=value files and section files: readers, the rewriters (every change is
 * a complete rewrite through a temporary file beside the target, renamed over
 * it), temporary-file helpers and small file wrappers.
 *
 * Line format: "key=value" lines; a line whose first character is '#' or ';'
 * is a comment; keys and values are trimmed of blanks (tab, LF, CR, space)
 * and of one enclosing pair of double quotes. Section files group such lines
 * under "[name]" headers. None of these functions takes a named lock. */
#ifndef KEST_FILE_H
#define KEST_FILE_H

#include <stdio.h>
#include "kest/szhash.h"
#include "kest/szlist.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Flags of the pattern and line functions (a negative flags word is refused). */
#define KLIB_FILE_LAST_MATCH   0x1   /* the last matching line wins, not the first */
#define KLIB_FILE_MATCH_START  0x2   /* the line starts with the pattern */
#define KLIB_FILE_MATCH_END    0x4   /* the line ends with the pattern (ignored with 0x2) */
#define KLIB_FILE_ENUM_DIR     0x40  /* KLIBCFileEnumDir: list directories */
#define KLIB_FILE_ENUM_REG     0x80  /* KLIBCFileEnumDir: list regular files */
#define KLIB_FILE_INSERT_AFTER 0x200 /* KLIBCFileAddLine: after the match / at the end */
#define KLIB_FILE_MATCH_UPPER  0x400 /* compare both texts upper-cased (UTF-8) */

/* ---- Reading ---- */

/* Value length + 1 (value and NUL copied when it fits); 0 with ERR_NOT_FOUND;
 * -1 with ERR_BUFFER_TOO_SMALL (buffer untouched), ERR_BAD_PARAMETERS or
 * ERR_OPEN_FAILED. szValue may be NULL when cbValue is 0 (size query). The
 * first key line decides, with flag 0x1 the last one alone. */
int KLIBCFileGetKeyValue(const char *szFile, const char *szKey, char *szValue, int cbValue,
                         int flags);
/* 1 when the value equals szExpect ignoring ASCII case, 0 when not; defValue
 * when the key has no value; 0 on a failed read or a NULL argument. */
int KLIBCFileCheckKeyValue(const char *szFile, const char *szKey, const char *szExpect,
                           int defValue);
/* Stores the wanted keys (all keys when pWanted is NULL or empty) into the
 * existing hash *ppHash; the hash's item count, or -1. */
int KLIBCFileGetKeys(const char *szFile, const KLIBSZLIST *pWanted, KLIBSZHASH **ppHash,
                     const char *szDelim);
/* Stores every key=value pair into the existing hash *ppHash; its item count, or -1. */
int KLIBCFileGetPair(const char *szFile, KLIBSZHASH **ppHash);
/* Matching line without its newline + 1; 0 with ERR_NOT_FOUND; -1 with
 * ERR_BUFFER_TOO_SMALL (buffer all zero), ERR_BAD_PARAMETERS or ERR_OPEN_FAILED. */
int KLIBCFileGetLine(const char *szFile, const char *szPattern, char *szBuf, int cbBuf,
                     int flags);
/* Pushes every line (pieces of at most 1023 bytes) onto the existing list; 0 or -1. */
int KLIBCFileReadLines(const char *szFile, KLIBSZLIST **ppList);
/* 1 when szLine is a key line of szKey (szLine then ends after its raw key text), else 0. */
int KLIBCFileLineKeyMatch(char *szLine, const char *szKey);
/* 1 when the line matches the pattern under the flags, else 0. */
int KLIBCFileLineMatch(const char *szLine, const char *szPattern, int flags);
/* 1 when the line format is NULL or of the shape [blanks]%s[blanks]=...%s...\n
 * with no other conversion ("%%" allowed) and no other line break; else 0
 * with ERR_BAD_FORMAT. */
int KLIBCFileCheckFormat(const char *szFormat);
/* Pushes the names of the directory's entries; the list's item count, or -1. */
int KLIBCFileEnumDir(const char *szDir, const char *szPattern, KLIBSZLIST **ppList, int flags);
/* 1 when the path (links followed) is a regular file, else 0; the error record is untouched. */
int KLIBCFileIsRegular(const char *szPath);
/* 1 when the absolute path is a directory, else 0. */
int KLIBCFileCheckDir(const char *szPath);

/* ---- Rewriting ----
 * Every change except creating a missing file and appending is a complete
 * rewrite through a temporary file beside the target, renamed over it, with
 * the target's owner, group and mode. Writers refuse keys and values holding
 * CR or LF, section names holding ']', CR or LF, and line formats refused by
 * KLIBCFileCheckFormat, with ERR_BAD_PARAMETERS. */

/* 1; -1. A missing file is created with the one line. An empty key is refused. */
int KLIBCFileSetKeyValue(const char *szFile, const char *szKey, const char *szValue,
                         const char *szFormat);
/* Lines replaced, deleted or appended; -1. Keys found in the file are removed
 * from both hashes. */
int KLIBCFileSetKeys(const char *szFile, KLIBSZHASH *pSet, KLIBSZHASH *pDelete,
                     const char *szFormat);
/* Lines removed; 0 with ERR_NOT_FOUND; -1 (ERR_OPEN_FAILED for a missing file;
 * an empty key is refused). */
int KLIBCFileRemoveKey(const char *szFile, const char *szKey);
/* 1; 0 with ERR_NOT_FOUND (pattern given, no line matches); -1. */
int KLIBCFileAddLine(const char *szFile, const char *szPattern, const char *szLine, int flags);
/* 1; 0 with ERR_NOT_FOUND; -1. A NULL szLine deletes the matched line. */
int KLIBCFileSetLine(const char *szFile, const char *szPattern, const char *szLine, int flags);
/* Lines equal to szLine removed; 0 with ERR_NOT_FOUND; -1 (ERR_OPEN_FAILED for a missing file). */
int KLIBCFileRemoveLine(const char *szFile, const char *szLine);
/* Occurrences replaced; 0 with ERR_NOT_FOUND; -1. */
int KLIBCFileReplaceSubStr(const char *szFile, const char *szOld, const char *szNew);
/* mkstemp on the template (changed to the created name) and a write stream on it; NULL on failure. */
FILE *KLIBCFileTempFileOpen(char *szTemplate);
/* szPrefix followed by "<pid>-<counter>"; 0, or -1 with ERR_BAD_PARAMETERS. */
int KLIBCFileTmpName(const char *szPrefix, char *szBuf, int cbBuf);
/* Creates the file empty unless it is a regular file already; 0 or -1. */
int KLIBCFileTouch(const char *szPath);
/* Truncates (creates) the file to zero length, synced; failures are ignored. */
void KLIBCFileTruncate(const char *szPath);
int KLIBCFileRemove(const char *szPath);
int KLIBCFileRename(const char *szOld, const char *szNew);
int KLIBCFileUnlink(const char *szPath);

/* ---- Section files ---- */

/* 1 for a "[name]" header line of cbLine bytes, else 0. */
int KLIBCFileIsSectionLine(const char *szLine, int cbLine);
/* 1 when the line is the header of szSection, else 0; -1 for a NULL argument. */
int KLIBCFileMatchSection(const char *szLine, int cbLine, const char *szSection);
/* Pushes every section name in file order; the list's item count, or -1. */
int KLIBCFileEnumSection(const char *szFile, KLIBSZLIST **ppList);
/* Stores the pairs of the section's first occurrence into the existing hash;
 * its item count (0: section missing or empty), or -1. */
int KLIBCFileGetSection(const char *szFile, const char *szSection, KLIBSZHASH **ppHash);
/* 0 with the value (cut to cbValue); -1 with ERR_SECTION, ERR_NOT_FOUND or ERR_BAD_PARAMETERS. */
int KLIBCFileGetSectionValue(const char *szFile, const char *szSection, const char *szKey,
                             char *szValue, int cbValue);
/* 1 appended; 0 when the section exists (nothing written); -1. */
int KLIBCFileAddSection(const char *szFile, const char *szSection, const KLIBSZHASH *pHash,
                        const char *szFormat);
/* 1 replaced (renamed when szNewName is given): the first occurrence, later ones kept; 0 with ERR_NOT_FOUND; -1. */
int KLIBCFileSetSection(const char *szFile, const char *szSection, const char *szNewName,
                        const KLIBSZHASH *pHash, const char *szFormat);
/* 1 removed; 0 with ERR_NOT_FOUND; -1. */
int KLIBCFileRemoveSection(const char *szFile, const char *szSection);
/* 0; -1 (also for a missing or empty section). */
int KLIBCFileSetSectionValue(const char *szFile, const char *szSection, const char *szKey,
                             const char *szValue, const char *szFormat);
/* Mode 1 replaces the first occurrence of the section (the one readers read), mode 0 removes every
   occurrence; 1, 0 with ERR_NOT_FOUND, -1. */
int KLIBCFileModifySection(const char *szFile, const char *szSection, const char *szNewName,
                           const KLIBSZHASH *pHash, int mode, const char *szFormat);

#ifdef __cplusplus
}
#endif

#endif /* KEST_FILE_H */
