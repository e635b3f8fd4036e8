/*
 * Frees the text fields of a settings record and nulls them, so a second call frees nothing.
 */
#include <cstdlib>
#include <initializer_list>
#include <cstring>

#include "kest/mail.h"

void KESTMailFree(KESTMAIL *pMail)
{
    if (pMail == nullptr) return;
    // Freed memory keeps its bytes, so the password is wiped first.
    if (pMail->szPass != nullptr) explicit_bzero(pMail->szPass, std::strlen(pMail->szPass));
    for (char **field : {&pMail->szSmtp, &pMail->szUser, &pMail->szPass, &pMail->szMail1, &pMail->szMail2,
                         &pMail->szSubjectPrefix, &pMail->szTemplateDir}) {
        std::free(*field);
        *field = nullptr;
    }
}
