/*
 * Stores "yes" for exactly 1 and "no" for every other value.
 */
#include "kest/conf.h"
#include "kest/share.h"

int ShareHomeRecycleSet(int on)
{
    return KLIBCINFOSetKeyValue("enable_homeshare_recyclebin", on == 1 ? "yes" : "no");
}
