#include "kest/err.h"
#include "kest/file.h"

// The format writes one line that reads back as key and value: blanks, the
// key, blanks, '=', the value with any literal text around it, and the line
// end last. Any other conversion would read arguments that are not there.
static bool Shaped(const char *fmt)
{
    int conv = 0;
    bool eq = false;
    for (const char *p = fmt; *p; ++p) {
        char c = *p;
        if (c == '%') {
            if (p[1] == 's') {
                if (++conv > 2 || (conv == 2 && !eq)) return false;
            } else if (p[1] != '%' || conv == 0 || (conv == 1 && !eq)) {
                return false;
            }
            ++p;
            continue;
        }
        if (c == '\n') return conv == 2 && p[1] == '\0';
        if (c == '\r') return false;
        bool blank = c == ' ' || c == '\t';
        if (conv == 0 && !blank) return false;
        if (conv == 1 && !eq) {
            if (c == '=')
                eq = true;
            else if (!blank)
                return false;
        }
    }
    return false; // no line end
}

int KLIBCFileCheckFormat(const char *szFormat)
{
    if (szFormat == nullptr || Shaped(szFormat)) return 1;
    KLIB_ERR(ERR_BAD_FORMAT);
    return 0;
}
