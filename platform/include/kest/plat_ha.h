/* The appliance's high-availability library "/usr/kest/kestha/lib/libkestha.so",
 * loaded with dlopen when high availability runs: its four functions. The
 * space record is the storage library's SPACE_INFO, declared here only by
 * name so that the platform layer does not depend on storage. */
#ifndef KEST_PLAT_HA_H
#define KEST_PLAT_HA_H

#ifdef __cplusplus
extern "C" {
#endif

#define KPLAT_HA_LIBRARY "/usr/kest/kestha/lib/libkestha.so"

struct _tag_SPACE_INFO_;

/* -1 failure. */
typedef int (*KESTHAENVPATHINITFN)(void);
/* >= 0 with the space's DRBD device in szOut (cbOut bytes). */
typedef int (*KESTDRBDNAMEGETFN)(struct _tag_SPACE_INFO_ *pSpace, char *szOut, int cbOut);
/* >= 0 created on the device under. */
typedef int (*KESTHASPACECREATEFN)(struct _tag_SPACE_INFO_ *pSpace, const char *szDeviceUnder);
/* 0 removed. */
typedef int (*KESTHASPACEDELETEFN)(struct _tag_SPACE_INFO_ *pSpace);

#ifdef __cplusplus
}
#endif

#endif /* KEST_PLAT_HA_H */
