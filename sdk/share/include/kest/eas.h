/* The extended-attribute stream file <parent>/@eaDir/<name>@KestEAStream: an
 * AppleDouble version 2 file whose Finder-info entry carries an "ATTR" table
 * of named attributes and their values. All numbers in the file are
 * big-endian; the handle holds them in host order. */
#ifndef KEST_EAS_H
#define KEST_EAS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KESTEAS_HEADER_SIZE 120u
#define KESTEAS_AD_MAGIC 0x00051607u
#define KESTEAS_AD_VERSION 0x00020000u
#define KESTEAS_ATTR_MAGIC 0x41545452u /* "ATTR" */

/* lockState and the lock types */
#define KESTEAS_LOCK_READ 0
#define KESTEAS_LOCK_WRITE 1
#define KESTEAS_LOCK_NONE 2

/* KESTEASWrite flags */
#define KESTEAS_WRITE_REPLACE 0x1 /* an existing attribute may be changed */
#define KESTEAS_WRITE_EXISTING 0x2 /* the attribute must exist already */

typedef struct _tag_KESTEASADENTRY_ {
    uint32_t id;
    uint32_t offset;
    uint32_t length;
} KESTEASADENTRY;

/* The file's first 120 bytes, field by field. */
typedef struct _tag_KESTEASHEADER_ {
    uint32_t magic;             /* 0: 0x00051607 */
    uint32_t version;           /* 4: 0x00020000 */
    char filler[16];            /* 8: "Mac OS X" and eight blanks */
    uint16_t adEntryCount;      /* 24: 2 */
    KESTEASADENTRY adEntry[2];  /* 26: Finder info (9), resource fork (2) */
    uint8_t finderInfo[32];     /* 50 */
    uint16_t padding;           /* 82 */
    uint32_t attrMagic;         /* 84: "ATTR" */
    uint32_t debugTag;          /* 88 */
    uint32_t totalSize;         /* 92: data start + data length */
    uint32_t dataStart;         /* 96: 120 + the sizes of all entries */
    uint32_t dataLength;        /* 100: bytes of all values */
    uint32_t reserved[3];       /* 104 */
    uint16_t flags;             /* 116 */
    uint16_t attrCount;         /* 118 */
} KESTEASHEADER;

typedef struct _tag_KESTEASENTRY_ {
    uint32_t offset;    /* value offset from the start of the file */
    uint32_t length;    /* value length */
    uint16_t flags;
    uint8_t nameLength; /* including the NUL */
    char *name;         /* owned by the handle */
} KESTEASENTRY;

typedef struct _tag_KESTEAS_ {
    KESTEASHEADER header;
    KESTEASENTRY *entries; /* capacity long; header.attrCount in use */
    int fd;                /* owned by the caller, never closed here */
    int capacity;
    int lockState;         /* KESTEAS_LOCK_* */
    int torn;              /* a write failed part-way: further writes are refused */
} KESTEAS;

KESTEAS *KESTEASOpen(int fd, int lockType);
int KESTEASClose(KESTEAS *eas);
int KESTEASLockSet(KESTEAS *eas, int type);
int KESTEASWrite(KESTEAS *eas, const char *szName, const void *buf, uint32_t size,
                 uint32_t position, int flags);
int KESTEASWriteHeader(KESTEAS *eas);
int EASAllocEntry(KESTEAS *eas, int count);
int EASFlush(KESTEAS *eas);
int EASSearch(KESTEAS *eas, const char *szName);
int EASUpdateEntry(KESTEAS *eas, uint16_t index, void *buf, uint32_t bufSize, int remove);

#ifdef __cplusplus
}
#endif

#endif /* KEST_EAS_H */
