#include <cstdlib>
#include <cstring>

#include "kest/err.h"
#include "kest/mail.h"

int KESTMailSetTemplateDir(KESTMAIL *pMail, const char *szDir)
{
    if (pMail == nullptr || szDir == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    char *copy = strdup(szDir);
    if (copy == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    std::free(pMail->szTemplateDir);
    pMail->szTemplateDir = copy;
    return 0;
}
