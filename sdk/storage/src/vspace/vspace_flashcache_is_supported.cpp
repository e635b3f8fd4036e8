/*
 * Reads from the system defaults whether SSD cache is supported.
 */
#include "kest/file.h"
#include "kest/vspace.h"

int FlashCache_IsSupported(void)
{
    return KLIBCFileCheckKeyValue("/etc.defaults/kestinfo.conf", "support_ssd_cache", "yes", 0);
}
