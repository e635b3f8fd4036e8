/*
 * Tells, ignoring case, whether a partition must keep its place and size; null counts as not
 * fixed.
 */
#include <strings.h>

#include "kest/updt_flash.h"

int IsFixedPartition(const char *szPart)
{
    static const char *const fixed[] = {"kestcfg", "vendor", "RedBoot Config", "FIS Directory"};
    if (szPart == nullptr)
        return 0;
    for (const char *name : fixed)
        if (strcasecmp(szPart, name) == 0)
            return 1;
    return 0;
}
