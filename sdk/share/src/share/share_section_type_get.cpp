/*
 * Tells the sections global, home and printers, in any letter case, from other names.
 */
#include <initializer_list>
#include <strings.h>

#include "kest/share.h"

int KESTShareSectionTypeGet(const char *szName)
{
    if (szName == nullptr) return -1;
    for (const char *sz : {"global", "home", "printers"})
        if (strcasecmp(szName, sz) == 0) return 1;
    return 0;
}
