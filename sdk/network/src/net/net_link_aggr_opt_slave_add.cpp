/*
 * Adds a member name to a bond record while keeping the list sorted and free of duplicates. The
 * existing entries must already be sorted, because the duplicate check is a binary search.
 */
#include <cstdlib>
#include <cstring>

#include "bond_internal.h"
#include "kest/err.h"
#include "kest/net.h"
#include "net_internal.h"

static int SlaveCompare(const void *a, const void *b)
{
    return std::strncmp(static_cast<const char *>(a), static_cast<const char *>(b), 16);
}

int KESTNetLinkAggrOptSlaveAdd(KESTLINKAGGR *pAggr, const char *szSlave)
{
    if (pAggr == nullptr || !knet::IfNameValid(szSlave) || pAggr->cSlave < 0 ||
        pAggr->cSlave > KNET_BOND_MAX_SLAVE) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (pAggr->cSlave == KNET_BOND_MAX_SLAVE) {
        KLIB_ERR(ERR_BOND_FULL);
        return -1;
    }
    // Zero padding gives the key the full 16 bytes that are compared and copied.
    char key[16] = {};
    std::strncpy(key, szSlave, sizeof key - 1);
    if (std::bsearch(key, pAggr->szSlave, static_cast<size_t>(pAggr->cSlave), 16, SlaveCompare) != nullptr) {
        KLIB_ERR(ERR_SLAVE_EXISTS);
        return -1;
    }
    std::memcpy(pAggr->szSlave[pAggr->cSlave++], key, sizeof key);
    // Adding eth1 to eth0, eth2 first appends it and then sorts. Order is by character, so eth10
    // comes before eth2.
    std::qsort(pAggr->szSlave, static_cast<size_t>(pAggr->cSlave), 16, SlaveCompare);
    return 0;
}
