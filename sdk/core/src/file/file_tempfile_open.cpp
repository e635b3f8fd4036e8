/*
 * Creates a uniquely named file and opens it for writing; mkostemp puts the name into szTemplate,
 * which must be writable and end in XXXXXX.
 */
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "kest/err.h"
#include "kest/file.h"

FILE *KLIBCFileTempFileOpen(char *szTemplate)
{
    if (szTemplate == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    int fd = mkostemp(szTemplate, O_CLOEXEC);
    if (fd < 0) {
        KLIB_ERR(ERR_OPEN_FAILED);
        return nullptr;
    }
    FILE *fp = fdopen(fd, "w");
    if (fp == nullptr) {
        // No stream owns the descriptor yet, so it is closed by hand.
        close(fd);
        unlink(szTemplate);
        KLIB_ERR(ERR_OPEN_FAILED);
        return nullptr;
    }
    return fp;
}
