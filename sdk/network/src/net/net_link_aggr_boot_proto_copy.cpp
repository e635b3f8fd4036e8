/*
 * Makes sure a settings hash ends up with a usable BOOTPROTO: static or dhcp already in the file,
 * in any letter case, stays as it is.
 */
#include <strings.h>

#include "kest/err.h"
#include "kest/file.h"
#include "kest/net.h"

int LinkAggrBootProtoCopy(const char *szFile, KLIBSZHASH **ppSet)
{
    if (szFile == nullptr || ppSet == nullptr || *ppSet == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    char proto[64] = {};
    if (KLIBCFileGetKeyValue(szFile, "BOOTPROTO", proto, sizeof proto, 0) > 0 &&
        (strcasecmp(proto, "static") == 0 || strcasecmp(proto, "dhcp") == 0))
        return 0;
    // Anything else, such as the "none" a bond member carries, or no value at all, is set to dhcp.
    return KLIBCSzHashSetValue(ppSet, "BOOTPROTO", "dhcp") < 0 ? -1 : 0;
}
