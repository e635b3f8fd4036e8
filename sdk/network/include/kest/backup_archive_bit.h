/* The archive bit that the share and copy code clear. */
#ifndef KEST_BACKUP_ARCHIVE_BIT_H
#define KEST_BACKUP_ARCHIVE_BIT_H

#ifdef __cplusplus
extern "C" {
#endif

/* Clears the archive attribute of a folder or a file (request 0x201 on a
 * descriptor opened without following a link and without blocking). 0
 * whatever the request answers; -1 with ERR_BAD_PARAMETERS or ERR_OPEN_FAILED. */
int KESTBackupCleanDirArchiveBit(const char *szDir);
int KESTBackupCleanFileArchiveBit(const char *szFile);

#ifdef __cplusplus
}
#endif

#endif
