/* Copies of users' files between shares, volumes and external disks. */
#ifndef KEST_COPY_H
#define KEST_COPY_H

#ifdef __cplusplus
extern "C" {
#endif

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
