/* The password hashes the Windows file-sharing service keeps per user. */
#ifndef KEST_SMBHASH_H
#define KEST_SMBHASH_H

#ifdef __cplusplus
extern "C" {
#endif

#define KEST_SMB_HASH_LEN 16

/* LAN Manager hash of the password (upper-cased, in the system's code page):
 * 16 raw bytes. 0, or -1 without writing the output. */
int KESTEncodingSmbLmHash(const char *szPassword, unsigned char *pbOut, int cbOut);
/* NT hash (MD4 of the UTF-16LE password): 16 raw bytes. 0, or -1 without
 * writing the output. */
int KESTEncodingSmbMd4Hash(const char *szPassword, unsigned char *pbOut, int cbOut);

#ifdef __cplusplus
}
#endif

#endif /* KEST_SMBHASH_H */
