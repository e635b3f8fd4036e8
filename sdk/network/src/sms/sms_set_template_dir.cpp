#include <cstdlib>
#include <cstring>

#include "kest/err.h"
#include "kest/sms.h"

int KESTSmsSetTemplateDir(KESTSMS *pSms, const char *szDir)
{
    if (pSms == nullptr || szDir == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    char *copy = strdup(szDir);
    if (copy == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    std::free(pSms->szTemplateDir);
    pSms->szTemplateDir = copy;
    return 0;
}
