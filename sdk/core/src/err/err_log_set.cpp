#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "kestcore/file_rewrite.h"
#include "kest/err.h"

int KLIBCErrLogSet(const char *szPath, const char *szText)
{
    if (szPath == nullptr || szText == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // A missing log is created whole with its first line, never through a
    // link; when another writer made it first, the line is appended to theirs.
    // An existing one is appended to only when it is a regular file of its own
    // name, never through a link.
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = kfile::OpenInPlace(szPath, O_WRONLY | O_APPEND | O_NONBLOCK, KLIB_SRC, __LINE__);
        if (fd < 0 && errno == ENOENT) {
            kfile::Buf line;
            uint32_t e = line.Assign(szText) && line.Append("\n") ? kfile::CreateNew(szPath, 0600, line.view())
                                                                  : ERR_OUT_OF_MEMORY;
            if (e == ERR_EXISTS) continue;
            if (e != 0) {
                KLIB_ERR(e);
                return -1;
            }
            return 0;
        }
        FILE *fp = fd >= 0 ? fdopen(fd, "a") : nullptr;
        if (fp == nullptr) {
            if (fd >= 0) close(fd);
            KLIB_ERR(ERR_OPEN_FAILED);
            return -1;
        }
        size_t len = strlen(szText);
        if ((len > 0 && fwrite(szText, 1, len, fp) != len) || fputc('\n', fp) == EOF) {
            KLIB_ERR(ERR_WRITE_FAILED);
            fclose(fp);
            return -1;
        }
        fflush(fp);
        fsync(fileno(fp));
        fclose(fp);
        return 0;
    }
    KLIB_ERR(ERR_OPEN_FAILED);
    return -1;
}
