/*
 * Builds the plugin arguments for a bond change as two name lists. For change 0 the members come
 * first and the bond second; for change 1 the two swap places.
 */
#include "kest/err.h"
#include "kest/net.h"

int LinkAggrPluginArgsSet(KLIBPLUGINCOMMONDATA *pData, int change, const KESTLINKAGGR *pAggr, int result)
{
    if (pAggr == nullptr || (change != 0 && change != 1) || pAggr->cSlave < 0 ||
        pAggr->cSlave > KNET_BOND_MAX_SLAVE) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // Holds pointers into pAggr, not copies, so the record must outlive their use.
    const char *members[KNET_BOND_MAX_SLAVE];
    for (int i = 0; i < pAggr->cSlave; ++i) members[i] = pAggr->szSlave[i];
    const char *bond[1] = {pAggr->szName};
    return change == 0 ? NetPluginArgsSet(pData, members, pAggr->cSlave, bond, 1, result)
                       : NetPluginArgsSet(pData, bond, 1, members, pAggr->cSlave, result);
}
