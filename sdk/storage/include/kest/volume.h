/* Mounted volumes: internal volumes at "/volume<N>" and "/volumeX<N>", USB and
 * eSATA disks at "/volumeUSB<N>" and "/volumeSATA<N>". */
#ifndef KEST_VOLUME_H
#define KEST_VOLUME_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Volume classes: bit values, combined by callers into masks. */
#define KEST_VOLUME_CLASS_INTERNAL 1   /* "/volume" and a number */
#define KEST_VOLUME_CLASS_INTERNAL_X 2 /* "/volumeX" and a number */
#define KEST_VOLUME_CLASS_USB 4        /* "/volumeUSB" and a number */
#define KEST_VOLUME_CLASS_ESATA 8      /* "/volumeSATA" and a number */

/* A parsed volume path. */
typedef struct _tag_KESTVOLPATH_ {
    int32_t number;   /* the number after the class prefix (0 when none) */
    int32_t volClass; /* KEST_VOLUME_CLASS_* */
} KESTVOLPATH;

/* 1 when the path is a volume path or lies inside one (the prefix, digits,
 * then the end or '/'); 0 when not (debug log); -1 for NULL (ERR_BAD_PARAMETERS).
 * /volume1/share gives 1 and class 1; "/volume" alone gives number 0. */
int KESTVolumePathParse(const char *szPath, KESTVOLPATH *pVolPath);

#ifdef __cplusplus
}
#endif

#endif /* KEST_VOLUME_H */
