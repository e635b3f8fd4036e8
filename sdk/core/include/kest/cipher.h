/* Reversible byte cipher for passwords kept in configuration files, and its
 * text form (the ciphered bytes as one line of base64). The same call
 * enciphers and deciphers. */
#ifndef KEST_CIPHER_H
#define KEST_CIPHER_H

#ifdef __cplusplus
extern "C" {
#endif

/* The output is cleared over *pcbOut bytes, the first cbIn transformed, and
 * *pcbOut set to cbIn. 0, or -1 (logged) for bad arguments or a short output. */
int KESTBufCrypt(const void *pIn, int cbIn, void *pOut, int *pcbOut);
int KESTBufEncrypt(const void *pIn, int cbIn, void *pOut, int *pcbOut);
int KESTBufDecrypt(const void *pIn, int cbIn, void *pOut, int *pcbOut);
/* The text's bytes (without its NUL); the output size must exceed the length. */
int KESTStrCrypt(const char *szIn, char *szOut, int cbOut);

/* szEncrypted must hold 4 * ((strlen(szPlain) + 2) / 3) + 1 bytes. Returns
 * szEncrypted, or NULL with the error record set. */
char *KLIBCryptSzEncrypt(const char *szPlain, char *szEncrypted, int cbEncrypted);
/* szPlain must hold 3 * ((strlen(szEncrypted) + 3) / 4) + 1 bytes. Returns
 * szPlain, or NULL with the error record set. */
char *KLIBCryptSzDecrypt(const char *szEncrypted, char *szPlain, int cbPlain);

#ifdef __cplusplus
}
#endif

#endif /* KEST_CIPHER_H */
