/* Configuration-upgrade steps of the database server: the dump of the
 * application databases before its upgrade, the drop of the media-server
 * database, and the move of its directory onto a data volume. */
#ifndef KEST_UPDT_PGSQL_H
#define KEST_UPDT_PGSQL_H

#ifdef __cplusplus
extern "C" {
#endif

#define UPDT_PGSQL_SYSTEM_DIR "/var/database/pgsql"
#define UPDT_PGSQL_MIGRATE_MARKER "/.pgsql_bkp"
#define UPDT_PGSQL_DUMP_DIR ".@pgsql_upgrade"

/* 0, or -1 when the database server could not be started or stopped. */
int UpdateDropMediaDB(void);
int UpdateBackupPgSqlDB(void);
/* 0 when the database lies on a data volume (moved now, restored, or already
 * there) or there is none to move; -1 when no volume can take it or the move
 * failed. */
int UpdateMovePgSQL(void);

/* The result of the reindex command (not used by the steps). */
int UPDTDropMediaServerDB(void);
/* Dumps the databases into <first volume>/.@pgsql_upgrade/<name>.sql; an
 * earlier dump is replaced only by a dump that succeeded. 0, or -1. */
int UPDTDumpPgSqlDB(void);
/* The first internal volume with more free space than the database needs,
 * into szVolume: 1 found, 0 none, -1 the volumes could not be listed. */
int UPDTFindVoltoMovePGSQL(char *szVolume, int cbVolume);

#ifdef __cplusplus
}
#endif

#endif
