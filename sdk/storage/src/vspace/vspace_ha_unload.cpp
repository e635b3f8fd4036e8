#include <syslog.h>

#include "kest/vspace.h"

int HA_UnLoad(const VSPACE_UNLOAD_INPUT *)
{
    // The replicated device stays.
    syslog(LOG_DEBUG, "%s:%d HA_UnLoad.", KLIB_SRC, __LINE__);
    return 0;
}
