/*
 * Releases a settings record from KESTSmsConfGet, its strings and the record itself, wiping the
 * password before its memory is freed. Null and partly filled records are accepted.
 */
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "kest/sms.h"

void KESTSmsConfFree(KESTSMSCONF *pConf)
{
    if (pConf == nullptr) return;
    if (pConf->szPasswd != nullptr) explicit_bzero(pConf->szPasswd, std::strlen(pConf->szPasswd));
    for (char *s : {pConf->szServer, pConf->szUser, pConf->szPasswd, pConf->szPhone1Code, pConf->szPhone1Num,
                    pConf->szPhone2Code, pConf->szPhone2Num})
        std::free(s);
    std::free(pConf);
}
