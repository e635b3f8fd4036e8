/*
 * Gives 1 only when the key reads exactly "yes" and the BIOS query returns more than zero.
 */
#include <cstring>

#include "kest/conf.h"
#include "kest/file.h"
#include "kest/power.h"

int KESTAutoPowerOnIsSupported(void)
{
    char value[128];
    if (KLIBCFileGetKeyValue(SZF_DEF_KESTINFO, "support_auto_poweron", value, sizeof value, 0) <= 0 ||
        strcmp(value, "yes") != 0)
        return 0;
    return KESTBiosIoctlQuery(KEST_BIOS_AUTO_POWERON) > 0 ? 1 : 0;
}
