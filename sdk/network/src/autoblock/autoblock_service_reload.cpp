/*
 * Asks for a reload of the FTP service and returns that call's result.
 */
#include "kest/autoblock.h"
#include "kest/service.h"

int AutoBlockServiceReload(void)
{
    return KLIBNetService(KEST_SERVICE_FTP, KEST_SERVICE_RELOAD, nullptr);
}
