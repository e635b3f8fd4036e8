/* NFS export rules of shared folders: /etc/exports and /etc/exports_map. */
#ifndef KEST_NFS_H
#define KEST_NFS_H

#include <stdio.h>

#include "kest/plat_exportent.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SZF_EXPORTS     "/etc/exports"
#define SZF_EXPORTS_MAP "/etc/exports_map"

/* Squash values of a rule. */
#define KEST_NFS_SQUASH_NONE 0
#define KEST_NFS_SQUASH_ROOT 1 /* root to uid 1024 */
#define KEST_NFS_SQUASH_ANON 2 /* root to uid 1025 */

typedef struct _tag_KESTNFSRULE_ {
    char client[1024]; /* host, network, pattern or @netgroup */
    int writable;
    int squash;        /* KEST_NFS_SQUASH_* */
    int sync;
    struct _tag_KESTNFSRULE_ *next;
} KESTNFSRULE;

typedef struct _tag_KESTNFSRULELIST_ {
    char path[508];
    KESTNFSRULE *pRule;
} KESTNFSRULELIST;

/* Replaces the rules of the path in the exports file by the list's (none
 * for NULL); every other line is kept as it is. 0, or -1. */
int KESTNFSRuleSet(const char *szFile, const char *szPath, const KESTNFSRULELIST *pList);
/* KESTNFSRuleSet without rules. */
int KESTNFSRuleRemove(const char *szFile, const char *szPath);
/* 1 and the rules of the path (later lines first), 0 none, -1. */
int KESTNFSRuleGet(const char *szFile, const char *szPath, KESTNFSRULELIST **ppList);
/* Moves the rules of the old path to the new one in both exports files: 0, -1. */
int KESTNFSRuleChangePath(const char *szFile, const char *szOldPath, const char *szNewPath);
void NFSRuleListFree(KESTNFSRULELIST *pList);
/* Writes the list for the old path into /etc/exports, then /etc/exports_map. */
int NFSRuleSetWithMap(const char *szOldPath, const KESTNFSRULELIST *pList);
/* 1 when the BIOS device answered the export-map query with non-zero (now or
 * earlier in the process), else 0. */
int KESTNFSExportMapIsSupported(void);
/* Forgets the remembered answer (for tests). */
void KESTNFSExportMapCacheReset(void);
/* 1 when the path is a mounted volume's name ("/volume1", "/volumeX1", "/volumeUSB1",
 * "/volumeSATA1": a number from 1, no leading zero), then "/" and components,
 * none empty, "." or "..". */
int NFSRulePathIsVolume(const char *szPath);

/* The export-entry library: 0 with the three entry points, -1. */
int NFSDlOpenFunc(KPLAT_SETEXPORTENT *pfnSet, KPLAT_GETEXPORTENT *pfnGet, KPLAT_ENDEXPORTENT *pfnEnd);
void NFSDlClose(void);
/* "\n" and the path, escaped as the exports format reads it back. */
void NFSPathWrite(FILE *fp, const char *szPath);
/* "\t<client>(<options>)" of one entry. */
void NFSEntryWrite(FILE *fp, const KPLAT_EXPORTENT *pEntry);

#ifdef __cplusplus
}
#endif

#endif /* KEST_NFS_H */
