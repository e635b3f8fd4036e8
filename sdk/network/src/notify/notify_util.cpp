/*
 * Small independent helpers: two for plain strings, and two that release what a temporary file or
 * a mail record holds.
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kestcore/file_lines.h"
#include "notify_internal.h"

namespace knotify {

std::string ShortHostname()
{
    char name[256] = {};
    // The last byte stays zero, because a truncated name need not be terminated. "box.lan" gives
    // "box", and a failed call gives "".
    if (gethostname(name, sizeof name - 1) != 0) name[0] = '\0';
    name[strcspn(name, " .\t")] = '\0';
    return name;
}

bool LanguageValid(const char *szLang)
{
    if (szLang == nullptr) return false;
    size_t n = 0;
    // The eighth character is refused before it is looked at, so an overlong string is not read to
    // its end.
    for (; szLang[n] != '\0'; ++n)
        if (n >= 7 || !((szLang[n] >= 'a' && szLang[n] <= 'z') || (szLang[n] >= 'A' && szLang[n] <= 'Z')))
            return false;
    return n > 0;
}

TempGuard::~TempGuard()
{
    if (made) unlink(name);
}

void SmtpRecordRelease(KESTSMTP *pSmtp)
{
    for (KESTSMTPADDR *list : {pSmtp->pTo, pSmtp->pFrom})
        while (list != nullptr) {
            KESTSMTPADDR *next = list->pNext;
            std::free(list->szName);
            std::free(list->szAddr);
            std::free(list);
            list = next;
        }
    for (char *s : {pSmtp->szServer, pSmtp->szUser, pSmtp->szSubject, pSmtp->szBody, pSmtp->szHeader})
        std::free(s);
    if (pSmtp->szPass != nullptr) {
        // explicit_bzero is not optimised away before the free, as a plain memset could be.
        explicit_bzero(pSmtp->szPass, strlen(pSmtp->szPass));
        std::free(pSmtp->szPass);
    }
    // Nulls the pointers, so a second release finds nothing to free.
    std::memset(pSmtp, 0, sizeof *pSmtp);
}

} // namespace knotify
