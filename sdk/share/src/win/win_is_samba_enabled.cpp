#include <strings.h>

#include "kest/conf.h"
#include "kest/file.h"
#include "kest/file_lock.h"
#include "kest/win_samba.h"

int WINIIsSambaEnabled(void)
{
    // kestinfo shared, with the 10 s of the domain code.
    if (KLIBCFileLock(2053, 10) != 0) return 0;
    char value[20] = "";
    int r = KLIBCFileGetKeyValue(SZF_KEST_INFO, "runsamba", value, sizeof value, 0);
    KLIBCFileUnlock(2048);
    return r > 0 && strcasecmp(value, "yes") == 0 ? 1 : 0;
}
