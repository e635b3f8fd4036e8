#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "kest/err.h"

int KLIBCErrLogSet(const char *szPath, const char *szText)
{
    if (szPath == nullptr || szText == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    FILE *fp = fopen(szPath, "a+");
    if (fp == nullptr) {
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
