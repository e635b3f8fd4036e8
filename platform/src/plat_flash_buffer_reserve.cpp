/*
 * Passes the reserve value to system call 405, or to its simulation off the appliance.
 */
#include "kest/plat_syscall.h"

#include <string>
#include <sys/syscall.h>
#include <unistd.h>

#include "plat_sim.h"

int KPlatFlashBufferReserve(int reserve)
{
#ifdef KEST_APPLIANCE
    return int(syscall(405, reserve));
#else
    return kplat::SimulatedSyscall(405, std::to_string(reserve));
#endif
}
