/* System calls of the appliance kernel. A kernel without one fails it with ENOSYS.
 * Off the appliance each is simulated: KPLAT_DIR "/syscall<N>" holds the errno to
 * fail with (0: succeed); without that file the call fails with ENOSYS. Every call
 * appends its arguments as one line to KPLAT_DIR "/syscall<N>.calls". */
#ifndef KEST_PLAT_SYSCALL_H
#define KEST_PLAT_SYSCALL_H

#ifdef __cplusplus
extern "C" {
#endif

/* System call 405: 1 reserves the flash driver's buffer, 0 releases it.
 * 0, or -1 with errno. */
int KPlatFlashBufferReserve(int reserve);

/* System call 413 with (path, a, b): the kernel's check of a new share
 * folder; above 0 it needs no mode change. Its answer, or -1 with errno.
 * Simulated: KPLAT_DIR "/syscall413" holds the value to answer (not an
 * errno); without it ENOSYS. */
int KPlatShareFolderCheck(const char *szPath, int a, int b);

#ifdef __cplusplus
}
#endif

#endif
