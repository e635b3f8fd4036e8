/*
 * Marks the slots unknown, so later queries read the configuration again.
 */
#include "kest/share.h"
#include "share/share_service_support.h"

void ShareServiceSupportCacheReset(void)
{
    for (int &v : kshare::g_rgSupport) v = -1;
}
