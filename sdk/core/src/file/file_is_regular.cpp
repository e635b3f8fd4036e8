/*
 * Tells whether a path leads to a regular file, following links; null gives 0.
 */
#include <sys/stat.h>

#include "kest/file.h"

int KLIBCFileIsRegular(const char *szPath)
{
    struct stat st{};
    return szPath != nullptr && stat(szPath, &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
}
