#include <cstdio>
#include <unistd.h>

#include "kest/net.h"
#include "net_internal.h"

int NetIsBridgePort(const char *szName)
{
    // The name goes into a path: "../x" must not reach another folder.
    if (!knet::IfNameValid(szName)) return 0;
    char szPath[256];
    std::snprintf(szPath, sizeof szPath, "/sys/class/net/%s/brport", szName);
    return access(szPath, R_OK) == 0 ? 1 : 0;
}
