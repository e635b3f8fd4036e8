/*
 * Reloads the file services through KLIBNetService, without change arguments, so no plug-ins run.
 */
#include "kest/service.h"

int ServiceFileServicesReload(void)
{
    return KLIBNetService(KEST_SERVICE_FILE_SERVICES, KEST_SERVICE_RELOAD, nullptr);
}
