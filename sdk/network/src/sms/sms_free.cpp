/*
 * Wipes the password and frees the strings of a KESTSMS, but not the struct, which stays the
 * caller's. The pointers are nulled, so a second call frees nothing.
 */
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "kest/sms.h"

void KESTSmsFree(KESTSMS *pSms)
{
    if (pSms == nullptr) return;
    if (pSms->szPasswd != nullptr) explicit_bzero(pSms->szPasswd, std::strlen(pSms->szPasswd));
    for (char **f : {&pSms->szProvider, &pSms->szTemplate, &pSms->szSepChar, &pSms->szUser, &pSms->szPasswd,
                     &pSms->szPhone1, &pSms->szPhone2, &pSms->szTemplateDir}) {
        std::free(*f);
        *f = nullptr;
    }
}
