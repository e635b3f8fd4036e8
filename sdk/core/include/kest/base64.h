/* Base64 (RFC 4648 alphabet, '=' padding), one line, no line breaks. */
#ifndef KEST_BASE64_H
#define KEST_BASE64_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Size of the shared buffer behind SzBase64EncodeStatic and its forms. */
#define KEST_BASE64_STATIC_SIZE 3072

/* 1 with the text in szOut; 0 for NULL input or output, or (ERR_BUFFER_TOO_SMALL)
 * when the whole encoding and its NUL do not fit in cbOut bytes.
 * fStopAtNul: stop at a 3-byte group that starts with a zero byte. */
int KESTEncodingBase64Encode(const void *pIn, uint32_t cbIn, char *szOut, uint64_t cbOut, int fStopAtNul);
/* The encoding in a process-wide buffer that the next call overwrites; NULL on failure. */
char *SzBase64EncodeStatic(const void *pIn, uint32_t cbIn, int fStopAtNul);
char *SzBase64EncodeOneLine(const void *pIn, uint32_t cbIn);
/* Callers pass the text's length + 1 (its NUL included). */
char *SzBase64EncodeOneLineStr(const char *szText, uint32_t cbText);
char Base64ValueToChar(int value);
/* *pcbOut: capacity in, bytes written out. 1 when the whole text was decoded. */
int KESTEncodingBase64Decode(const char *szText, size_t cchText, void *pOut, size_t *pcbOut);

#ifdef __cplusplus
}
#endif

#endif /* KEST_BASE64_H */
