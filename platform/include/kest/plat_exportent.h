/* The system's NFS export-entry library /lib/libexportent.so, loaded at run
 * time: its entry record and the three entry points, as the callers use them.
 * The record holds pointers, so it is a C struct in the library's field order;
 * the 32-bit build checks the offsets. Off the appliance, platform/exportent/
 * builds a library with the same entry points that reads the exports format. */
#ifndef KEST_PLAT_EXPORTENT_H
#define KEST_PLAT_EXPORTENT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KPLAT_EXPORTENT_LIB "/lib/libexportent.so"

/* Export flags: the Linux NFS server's values. */
#define KPLAT_EXP_READONLY       0x0001
#define KPLAT_EXP_INSECURE_PORT  0x0002
#define KPLAT_EXP_ROOTSQUASH     0x0004
#define KPLAT_EXP_ALLSQUASH      0x0008
#define KPLAT_EXP_ASYNC          0x0010
#define KPLAT_EXP_NOHIDE         0x0200
#define KPLAT_EXP_NOSUBTREECHECK 0x0400
#define KPLAT_EXP_NOAUTHNLM      0x0800 /* insecure locks */
#define KPLAT_EXP_FSID           0x2000
#define KPLAT_EXP_CROSSMOUNT     0x4000
#define KPLAT_EXP_NOACL          0x8000

/* File-system location methods. */
#define KPLAT_FSLOC_NONE     0
#define KPLAT_FSLOC_REFER    1
#define KPLAT_FSLOC_REPLICAS 2

typedef struct _tag_KPLAT_EXPORTENT_ {
    char *e_hostname;       /* client name */
    char e_path[1028];      /* exported path */
    int32_t e_flags;        /* KPLAT_EXP_* */
    int32_t e_anonuid;
    int32_t e_anongid;
    int32_t *e_squids;      /* squashed uid ranges: pairs */
    int32_t e_nsquids;      /* entries (two per range) */
    int32_t *e_sqgids;
    int32_t e_nsqgids;
    int32_t e_fsid;         /* fsid number */
    char *e_mountpoint;     /* NULL: none */
    int32_t e_fslocmethod;  /* KPLAT_FSLOC_* */
    char *e_fslocdata;
    char *e_uuid;           /* fsid text, NULL: none */
    char e_reserved[72];    /* to 1152 bytes on the appliance */
} KPLAT_EXPORTENT;

typedef void (*KPLAT_SETEXPORTENT)(const char *szFile, const char *szMode);
typedef KPLAT_EXPORTENT *(*KPLAT_GETEXPORTENT)(int fFromKernel, int fWithDefaults);
typedef void (*KPLAT_ENDEXPORTENT)(void);

#ifdef __cplusplus
}
#endif

#if defined(__cplusplus) && defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4
#include <cstddef>
static_assert(offsetof(KPLAT_EXPORTENT, e_path) == 4, "exportent layout");
static_assert(offsetof(KPLAT_EXPORTENT, e_flags) == 1032, "exportent layout");
static_assert(offsetof(KPLAT_EXPORTENT, e_anonuid) == 1036, "exportent layout");
static_assert(offsetof(KPLAT_EXPORTENT, e_anongid) == 1040, "exportent layout");
static_assert(offsetof(KPLAT_EXPORTENT, e_squids) == 1044, "exportent layout");
static_assert(offsetof(KPLAT_EXPORTENT, e_nsquids) == 1048, "exportent layout");
static_assert(offsetof(KPLAT_EXPORTENT, e_sqgids) == 1052, "exportent layout");
static_assert(offsetof(KPLAT_EXPORTENT, e_nsqgids) == 1056, "exportent layout");
static_assert(offsetof(KPLAT_EXPORTENT, e_fsid) == 1060, "exportent layout");
static_assert(offsetof(KPLAT_EXPORTENT, e_mountpoint) == 1064, "exportent layout");
static_assert(offsetof(KPLAT_EXPORTENT, e_fslocmethod) == 1068, "exportent layout");
static_assert(offsetof(KPLAT_EXPORTENT, e_fslocdata) == 1072, "exportent layout");
static_assert(offsetof(KPLAT_EXPORTENT, e_uuid) == 1076, "exportent layout");
static_assert(sizeof(KPLAT_EXPORTENT) == 1152, "exportent layout");
#endif

#endif /* KEST_PLAT_EXPORTENT_H */
