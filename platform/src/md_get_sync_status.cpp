/*
 * Gives an array's three sync numbers, from the driver or from a simulated array's "sync" key.
 */
#include "kest/plat_md.h"

#include <cstdio>
#include <sys/ioctl.h>

#include "md_sim.h"

int KPlatMdGetSyncStatus(int fd, uint64_t aSync[3])
{
    // _IOR puts the argument's size into the request number; the parameter aSync is really a
    // pointer, so the full array type is named here.
    typedef uint64_t SyncAnswer[3];
    kplat::md::Sim s;
    if (!kplat::md::LoadFd(fd, &s))
        return ioctl(fd, _IOR(9, 0x60, SyncAnswer), aSync);
    if (kplat::md::Check(s, "sync") != 0)
        return -1;
    aSync[0] = aSync[1] = aSync[2] = 0;
    auto it = s.keys.find("sync");
    if (it != s.keys.end()) {
        unsigned long long f = 0, d = 0, t = 0;
        // Numbers the text lacks stay 0.
        sscanf(it->second.c_str(), "%llu %llu %llu", &f, &d, &t);
        aSync[0] = f;
        aSync[1] = d;
        aSync[2] = t;
    }
    return 0;
}
