/*
 * Releases one hold on each lock named in bits, walking the table up to the row whose bit is 0. A
 * row held several times only loses a count; the last release unlocks the file and keeps or closes
 * it. A failure makes the result -1 but does not stop the walk.
 */
#include "kest/file_lock.h"

#include <sys/file.h>
#include <unistd.h>

#include "file_lock_table.h"
#include "kest/err.h"

using klib_lock::gKept;
using klib_lock::gLockTable;

int KLIBCFileUnlock(unsigned int bits)
{
    int ret = 0;
    for (KLIBFILELOCK *row = gLockTable; row->bit != 0; ++row) {
        if ((bits & row->bit) == 0 || (row->fp == nullptr && row->count <= 0)) {
            continue;
        }
        if (row->count >= 2) {
            row->count--;
            continue;
        }
        if (row->fp == nullptr) {
            // Taken without its file (a reader of a root-only lock).
            row->count = 0;
            continue;
        }
        bool released = flock(fileno(row->fp), LOCK_UN) == 0;
        if (!released) {
            KLIB_ERR(ERR_UNLOCK_FAILED);
            ret = -1;
        }
        // Released: kept open for this process's next take of the lock.
        klib_lock::KeptFile &k = gKept[row - gLockTable];
        // gKept runs parallel to gLockTable. A file still locked, a filled slot or another
        // process's pid leads to closing instead.
        if (released && k.fp == nullptr && k.pid == getpid()) {
            k.fp = row->fp;
        } else if (fclose(row->fp) != 0) {
            KLIB_ERR(ERR_UNLOCK_FAILED);
            ret = -1;
        }
        row->fp = nullptr;
        row->count = 0;
    }
    return ret;
}
