/*
 * Accepts a name only if IfNameValid passes it and each byte is an ASCII letter, digit, dot,
 * underscore or hyphen.
 */
#include "bond_internal.h"
#include "net_internal.h"

bool kbond::NameValid(const char *szName)
{
    if (!knet::IfNameValid(szName)) return false;
    for (const char *p = szName; *p != '\0'; ++p) {
        char c = *p;
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}
