/*
 * Answers 1 only when the logical listing holds a single interface named bond0; a failed listing
 * is logged and answers 0.
 */
#include <cstring>
#include <syslog.h>

#include "kest/err.h"
#include "kest/net.h"

int KESTNetIsBonding(void)
{
    KLIBNETIFINFO list[32] = {};
    int count = KLIBNetGetInterfaceInfo(list, 32, KNET_IF_LOGICAL);
    if (count < 0) {
        syslog(LOG_ERR, "%s:%d Failed to get net interface, errno=0x%X", KLIB_SRC, __LINE__, KLIBCErrGet());
        return 0;
    }
    return count == 1 && std::strcmp(list[0].szName, "bond0") == 0 ? 1 : 0;
}
