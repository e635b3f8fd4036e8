#include "kest/err.h"
#include "netbkp_internal.h"

// What the daemon makes of a name in the "auth users" list, in the secrets
// file and in a login: ',' and blanks split the list and a login, ':' ends
// the name in both files, '*', '?' and '[' are wildcards of a list entry and
// '\' escapes one (and, last on the line, joins the next line to it), a '%'
// before a capital starts a variable the daemon expands, a leading '@' names a
// group and a leading '#' is refused as a comment (and, with ';', taken for
// one by the file-line matcher); a control character would add lines to
// either file.
bool knetbkp::NameIsValid(const char *szName)
{
    bool ok = szName != nullptr && szName[0] != '\0' && szName[0] != '@' && szName[0] != '#' &&
              szName[0] != ';';
    for (const char *p = szName; ok && *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        ok = c >= 0x20 && c != 0x7f && c != ' ' && c != ',' && c != ':' && c != '*' && c != '?' && c != '[' &&
             c != '\\' && !(c == '%' && p[1] >= 'A' && p[1] <= 'Z');
    }
    if (!ok) KLIB_ERR(ERR_BAD_PARAMETERS);
    return ok;
}
