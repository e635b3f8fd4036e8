/* Entries of the appliance kernel under /proc/sys/kernel/ (kest_serial,
 * kest_custom_serial, kest_dyn_module, kest_hw_version ...).
 *
 * Off the appliance the entry <name> is the file KPLAT_DIR "/kernel/<name>";
 * a missing file fails with ENOENT, as a kernel without that entry. */
#ifndef KEST_PLAT_KERNEL_H
#define KEST_PLAT_KERNEL_H

#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Reads at most cb bytes of the entry into pBuf (not terminated): the count
 * read, or -1 with errno (EINVAL for NULL, an empty name or one holding '/').
 * Off the appliance an entry without its file that has been written (see
 * below) reads as a counter: the "1" writes less the "0" writes, never below
 * 0, in decimal with a newline. */
ssize_t KPlatKernelEntryRead(const char *szName, void *pBuf, size_t cb);

/* Writes cb bytes to the entry (opened read-write): the count written, or -1
 * with errno when the entry does not open. Off the appliance each write is
 * appended as a line to KPLAT_DIR "/kernel/<name>.writes"; the control file
 * KPLAT_DIR "/kernel/<name>.fail" holding "open <errno>" fails the open, and
 * holding "write" makes the write take nothing. */
ssize_t KPlatKernelEntryWrite(const char *szName, const void *pBuf, size_t cb);

#ifdef __cplusplus
}
#endif

#endif
