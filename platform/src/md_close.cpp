/*
 * Closes an array descriptor, forgetting its state first because the number can be reused as soon
 * as it is closed.
 */
#include "kest/plat_md.h"

#include <unistd.h>

#include "md_sim.h"

int KPlatMdClose(int fd)
{
    kplat::md::Forget(fd);
    return close(fd);
}
