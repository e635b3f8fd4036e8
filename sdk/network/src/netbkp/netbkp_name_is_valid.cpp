#include "kest/err.h"
#include "netbkp_internal.h"

// ',' would split the "auth users" list, ':' the secret line, and a control
// character (a line break) would add lines to either file.
bool knetbkp::NameIsValid(const char *szName)
{
    bool ok = szName != nullptr && szName[0] != '\0';
    for (const char *p = szName; ok && *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        ok = c != ',' && c != ':' && c >= 0x20 && c != 0x7f;
    }
    if (!ok) KLIB_ERR(ERR_BAD_PARAMETERS);
    return ok;
}
