/* The appliance's SMTP library "/lib/libkestsmtp.so", loaded with dlopen for
 * each mail: its message record and its three operations.
 *
 * The record's layout is the library's: these are C structs in its field
 * order with native pointers and ints, so a 32-bit build has the library's
 * offsets (checked below). The words at 32 and 52 are left zero.
 *
 * Ownership between caller and library:
 *  - every text and every KESTSMTPADDR node a caller puts in a record is
 *    malloc'd; KESTSMTPFreeKESTSMTP frees them all (and clears the fields);
 *  - the text SzBase64Encode returns belongs to the library until its next
 *    call: the caller copies it and never frees it. */
#ifndef KEST_PLAT_SMTP_H
#define KEST_PLAT_SMTP_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KPLAT_SMTP_LIBRARY "/lib/libkestsmtp.so"

typedef struct _tag_KESTSMTPADDR_ {
    char *szName;                     /* display name, or NULL */
    char *szAddr;                     /* mail address, or NULL */
    struct _tag_KESTSMTPADDR_ *pNext;
} KESTSMTPADDR;

typedef struct _tag_KESTSMTP_ {
    char *szServer;
    int port;
    int auth;
    char *szUser;
    char *szPass;
    int ssl;
    KESTSMTPADDR *pTo;   /* recipients, in list order */
    KESTSMTPADDR *pFrom; /* one sender node */
    uint32_t reserved1[2];
    char *szSubject;     /* an encoded word */
    char *szBody;
    char *szHeader;      /* extra header lines, each ended by "\n" */
    uint32_t reserved2[5];
} KESTSMTP;

/* Reports a failure of the library as a text. */
typedef void (*KESTSMTPERRCB)(const char *szMsg);

typedef int (*KESTSMTPSENDEMAILFN)(KESTSMTP *pSmtp, KESTSMTPERRCB pfnError);
typedef void (*KESTSMTPFREEFN)(KESTSMTP *pSmtp);
typedef char *(*KESTSMTPBASE64FN)(const char *szText, int cbText);

#if UINTPTR_MAX == 0xFFFFFFFFu
#ifdef __cplusplus
#define KPLAT_SMTP_ASSERT(c, m) static_assert(c, m)
#else
#define KPLAT_SMTP_ASSERT(c, m) _Static_assert(c, m)
#endif
KPLAT_SMTP_ASSERT(offsetof(KESTSMTP, szUser) == 12, "user at 12");
KPLAT_SMTP_ASSERT(offsetof(KESTSMTP, pTo) == 24, "to at 24");
KPLAT_SMTP_ASSERT(offsetof(KESTSMTP, reserved1) == 32, "two words at 32");
KPLAT_SMTP_ASSERT(offsetof(KESTSMTP, szSubject) == 40, "subject at 40");
KPLAT_SMTP_ASSERT(offsetof(KESTSMTP, szHeader) == 48, "header at 48");
KPLAT_SMTP_ASSERT(offsetof(KESTSMTP, reserved2) == 52, "five words at 52");
KPLAT_SMTP_ASSERT(sizeof(KESTSMTP) == 72, "72 bytes");
KPLAT_SMTP_ASSERT(sizeof(KESTSMTPADDR) == 12, "a node is 12 bytes");
#undef KPLAT_SMTP_ASSERT
#endif

#ifdef __cplusplus
}
#endif

#endif /* KEST_PLAT_SMTP_H */
