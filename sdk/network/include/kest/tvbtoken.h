/* The device token that names the appliance to the push service: an MD5
 * chain over its serial number. */
#ifndef KEST_TVBTOKEN_H
#define KEST_TVBTOKEN_H

#ifdef __cplusplus
extern "C" {
#endif

#define KEST_TOKEN_SIZE 33 /* 32 lowercase hex characters and the NUL */

/* The serial in use (the custom one, else the factory one) and its token; 0 or -1. */
int KESTTvbtokenGetToken(char *szSerial, int cbSerial, char *szToken, int cbToken);
/* The token of a serial (at most 32 characters of it used); 0 or -1. */
int KESTTvbtokenGenerateToken(const char *szSerial, char *szToken, int cbToken);
/* The MD5 digest of the text as lowercase hex, cut to cbOut - 1; 0 or -1. */
int GetMd5String(const char *szText, char *szOut, int cbOut);

#ifdef __cplusplus
}
#endif

#endif /* KEST_TVBTOKEN_H */
