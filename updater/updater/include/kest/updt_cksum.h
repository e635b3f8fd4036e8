/* Checksum lists: "checksum.kest" in a directory of image files, one line per
 * file (CRC and size as "cksum -o 3" prints them, the path, a sample offset
 * and a 4-byte sample), optionally closed by a "# Kestcksum" trailer of sums.
 * Results are the codes below, returned by value; the error record is never
 * set. */
#ifndef KEST_UPDT_CKSUM_H
#define KEST_UPDT_CKSUM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CKSUM_LIST_NAME "checksum.kest"
#define CKSUM_PROGRAM "/usr/bin/cksum"

#define CKSUM_OK 0
#define CKSUM_ERR_OPEN 0x0900     /* the list or a listed file cannot be opened; a list path too long */
#define CKSUM_ERR_READ 0x0A00     /* fewer sample bytes read than asked for */
#define CKSUM_ERR_SEEK 0x2600     /* seeking to the sample position failed */
#define CKSUM_ERR_STAT 0x2700     /* a listed file cannot be examined */
#define CKSUM_ERR_NO_DIR 0x3100   /* no directory given */
#define CKSUM_ERR_POSITION 0x3200 /* a sample position before the start of the file */
#define CKSUM_ERR_MISMATCH 0x3800 /* a mismatch or a format error in the list */
#define CKSUM_ERR_COMMAND 0x8100  /* the checksum command did not exit with status 0 */

/* Verifies szDir against its list; with blStrict the list must end with a
 * valid trailer. */
int KESTChecksumListVerify(const char *szDir, int blStrict);
/* CKSUM_ERR_NO_DIR for a NULL or empty directory, else the non-strict check. */
int KESTChecksumVerify(const char *szDir);
/* The sample of one file: *pllOffset in is the list's sample offset, out the
 * position read (or the file type's fixed offset); *pulSample the sum of the
 * bytes (or the type's fixed value); *pllSize the size reported. */
int ChecksumFileSample(const char *szPath, int64_t *pllOffset, uint32_t *pulSample, int64_t *pllSize);
/* 0 when the first two words of the first line of szOutput (a checksum
 * command's output) equal szCrc and szSize; else CKSUM_ERR_MISMATCH. */
int ChecksumOutputMatch(const char *szOutput, const char *szCrc, const char *szSize);

#ifdef __cplusplus
}
#endif

#endif
