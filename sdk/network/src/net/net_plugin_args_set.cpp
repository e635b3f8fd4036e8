/*
 * Hands a plugin two interface name lists and a result code as named arguments.
 */
#include "kest/err.h"
#include "kest/net.h"

int NetPluginArgsSet(KLIBPLUGINCOMMONDATA *pData, const char *const *rgszOrigin, int cOrigin,
                     const char *const *rgszNew, int cNew, int result)
{
    if (pData == nullptr || rgszOrigin == nullptr || rgszNew == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // Stops at the first argument that cannot be set; those before it are not taken back.
    if (KLIBCPluginSetArgList(pData, "ORIGIN_IFNAME", rgszOrigin, cOrigin) != 0 ||
        KLIBCPluginSetArgList(pData, "IFNAME", rgszNew, cNew) != 0 || KLIBCPluginSetArgInt(pData, "RESULT", result) != 0)
        return -1;
    return 0;
}
