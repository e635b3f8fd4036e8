/* Shared folders: the shared-folder record, its packed form, the share-name
 * rules, and the folder test. */
#ifndef KEST_SHARE_H
#define KEST_SHARE_H

#include <stdint.h>

#include "kest/szhash.h"

#ifdef __cplusplus
extern "C" {
#endif

/* fType: access for the share as a whole. */
#define KEST_SHARE_FTYPE_RO     1
#define KEST_SHARE_FTYPE_RW     2
#define KEST_SHARE_FTYPE_NONE   4

/* ftpDisable bits. */
#define KEST_SHARE_FTP_NO_LIST     0x1
#define KEST_SHARE_FTP_NO_MODIFY   0x2
#define KEST_SHARE_FTP_NO_DOWNLOAD 0x4

/* status bits. */
#define KEST_SHARE_ST_LOCKED        0x001 /* encrypted, key not loaded; only with 0x2 */
#define KEST_SHARE_ST_ENCRYPTED     0x002
#define KEST_SHARE_ST_AUTODECRYPT   0x004
#define KEST_SHARE_ST_FORBIDDEN     0x008 /* deny list written as "forbidden" */
#define KEST_SHARE_ST_SERVICE       0x010
#define KEST_SHARE_ST_MEDIAINDEX    0x020
#define KEST_SHARE_ST_FILEINDEX     0x040
#define KEST_SHARE_ST_ACL_EDIT      0x080
#define KEST_SHARE_ST_RECYCLE       0x100
#define KEST_SHARE_ST_RECYCLE_ADMIN 0x200
#define KEST_SHARE_ST_HIDE_UNREAD   0x400

/* ShareNameTypeGet bits. */
#define KEST_SHARE_NAME_SERVICE  0x01
#define KEST_SHARE_NAME_RESERVED 0x02
#define KEST_SHARE_NAME_EXTERNAL 0x08
#define KEST_SHARE_NAME_ESATA    0x10

/* One shared folder: one heap block, this head followed by its strings, laid
 * from the block's end downwards (name last). Empty strings point at the
 * block's last byte, which is 0; no string field is NULL. */
typedef struct _tag_KESTSHARE_ {
    char *szName;
    char *szComment;
    char *szPath;       /* absolute folder path */
    char *szDenyList;   /* no access: comma-separated users and @groups */
    char *szRWList;     /* read/write */
    char *szROList;     /* read-only */
    int32_t fType;      /* KEST_SHARE_FTYPE_* */
    int32_t fBrowseable;
    int32_t ftpDisable; /* KEST_SHARE_FTP_* */
    uint32_t status;    /* KEST_SHARE_ST_* */
    int32_t cbAlloc;    /* bytes of the block */
    int32_t cbSize;     /* bytes used: head and strings */
    int32_t lenEncKey;  /* 16 or 32 */
} KESTSHARE;

/* A compact copy of the template (its string fields plain pointers, name and
 * path required); NULL with the error record set. */
KESTSHARE *KESTShareAlloc(const KESTSHARE *pTemplate);
/* The record of one smb.conf share section (its key=value pairs); NULL. */
KESTSHARE *ShareAllocFromConf(const char *szName, const KLIBSZHASH *pSection);
/* fType from "guest ok" and "writeable": 2, 1, 4, or -1. */
int ShareFTypeGetFromConf(const char *szGuestOk, const char *szWriteable);
/* The packed form the share database stores (freed with KESTShareFree); NULL. */
void *KESTShareDBPack(const KESTSHARE *pShare);
/* 1 a valid shared-folder name, 0 not. */
int BlKLIBIsShareName(const char *szName);
/* KEST_SHARE_NAME_* bits of a name; -1 for NULL. */
int ShareNameTypeGet(const char *szName);
/* The status bits a name implies: 0, 0x10, 0x20 or 0x30. */
unsigned int ShareDefaultStatusGet(const char *szName);
/* 1 for a name of the form @name@ (also "@"), else 0. */
int ShareNameIsEncryptDir(const char *szName);
/* 1 when the service of the selector (1 web, 2 photo, 4 media, 8 network
 * backup, 16 surveillance, 32 iTunes) is supported, else 0; cached. */
int ShareServiceSupportGet(int selector);
/* Forgets the cached support flags (for tests). */
void ShareServiceSupportCacheReset(void);
/* Frees a record or a packed block; NULL is ignored. */
void KESTShareFree(void *pShare);

/* 1 a directory, 0 missing or not a directory, -1. */
int KESTShareCheckFolderState(const char *szPath);

#ifdef __cplusplus
}
#endif

#endif /* KEST_SHARE_H */
