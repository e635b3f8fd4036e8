/* Shared folders. */
#ifndef KEST_SHARE_H
#define KEST_SHARE_H

#ifdef __cplusplus
extern "C" {
#endif

/* 1 a directory, 0 missing or not a directory, -1. */
int KESTShareCheckFolderState(const char *szPath);

#ifdef __cplusplus
}
#endif

#endif /* KEST_SHARE_H */
