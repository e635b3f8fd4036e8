/* Copies of users' files between shares, volumes and external disks. */
#ifndef KEST_COPY_H
#define KEST_COPY_H

#include <stdint.h>
#include <sys/stat.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Options of the file and directory copy (NULL: all 0). */
typedef struct _tag_KESTCOPYOPT_ {
    int overwrite;         /* an existing target is replaced; 0: kept */
    int move;              /* move instead of copy */
    int stopOnError;       /* directory copy: the first failed entry ends the walk */
    int keepOwner;         /* 1: the source's owner and group */
    int copyAcl;           /* the ACL tool copies the access-control list */
    int enforceAclInherit; /* KESTCopySingleFile: the ACL tool enforces inheritance */
    int cleanArchiveBit;   /* clear the source's archive attribute afterwards */
    void (*pfnProgress)(uint64_t chunk, uint64_t done);
    void (*pfnError)(const char *szPath, int code);
    int (*pfnCancel)(void);                                            /* non-zero cancels */
    int (*pfnConflictName)(const char *szName, char *szOut, int outSize); /* 0: use szOut */
    int withFolder;        /* passed to KESTEACopy */
    uint32_t uid;          /* default owner of copies (0: 1024) */
    uint32_t gid;          /* default group (0: 100) */
    int noMediaIndex;      /* 1: the media indexer is not told */
} KESTCOPYOPT;

/* Copies or moves one regular file (never a link). 0 when everything arrived
 * (also: the target kept, the same file, a cancelled copy); -1 with the error
 * record set. On any outcome but 0 the source and an old target are whole. */
int KESTCopyFile(const char *szSrc, const char *szDst, const KESTCOPYOPT *pOpt, int dstFsType, int toFindex);
/* KESTCopyFile (src, dst, opt, -1, 1) under umask 0, then the archive-bit and
 * ACL-inheritance options. */
int KESTCopySingleFile(const char *szSrc, const char *szDst, const KESTCOPYOPT *pOpt);
/* Up to size bytes from srcFd to dstFd in 1 MiB blocks. 0 or -1. */
int KESTCopyFileFd(int srcFd, int dstFd, uint64_t size, void (*pfnProgress)(uint64_t, uint64_t),
                   int (*pfnCancel)(void));
/* Writes all len bytes: len, or -1. */
int copyWriteAll(int fd, const void *buf, int len);
/* The descriptor of path opened with flags when it is a regular file (*pSt
 * filled); -1 otherwise. */
int KESTCopyOpenAndCheckIsRegular(const char *szPath, int flags, mode_t mode, struct stat *pSt);
/* The first free "<name> (N)[.ext]", N from 1 to 98. 0 or -1. */
int copyConflictName(const char *szName, char *szOut, int outSize);
/* Copies or moves a directory tree (skipping the hidden working folders and
 * "._" files, whose contents go with KESTEACopy). 0 only when every regular
 * file, folder and symbolic link arrived (a kept existing target counts);
 * -1 with ERR_CANCELLED after a cancel, ERR_COPY_FAILED when entries failed. */
int KESTCopyDirectory(const char *szSrc, const char *szDst, const KESTCOPYOPT *pOpt);
/* Copies the folder src to dst through "<parent of dst>/@tmp": the copy is
 * placed only when whole, an old dst comes back when placing fails; src is
 * removed afterwards unless keepSource. 0, or -1. */
int KESTCopyDirToExternal(const char *src, const char *dst, int keepSource, const KESTCOPYOPT *opt);
/* 1 for a path inside a shared folder of a volume (/volumeX/share/...), else 0. */
int KESTCopyIsUnderVolume(const char *szPath);

/* The absolute path szPath with the characters FAT cannot hold in its last
 * component ('"' '*' '/' ':' '<' '>' '?' '\' '|' LF CR) replaced by '-',
 * written as "<directory>/<component>" (so "//x" for a component below the
 * root). 0, or -1 with ERR_BAD_PARAMETERS ("/", a relative path) or
 * ERR_BUFFER_TOO_SMALL (the result does not fit; nothing is cut). */
int KESTCopyStrReplaceFatReservedChar(const char *szPath, char *szOut, int outSize);

#ifdef __cplusplus
}
#endif

#endif /* KEST_COPY_H */
