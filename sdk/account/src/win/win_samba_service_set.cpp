/*
 * Starts SMB only when on is exactly 1; other values stop it. Success is 1, not 0.
 */
#include "kest/service.h"
#include "kest/win.h"

int WINISambaServiceSet(int on)
{
    int done = KLIBNetService(KEST_SERVICE_SMB, on == 1 ? KEST_SERVICE_START : KEST_SERVICE_STOP, nullptr);
    return done == int(KEST_SERVICE_SMB) ? 1 : -1;
}
