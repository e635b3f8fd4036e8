#include <cstring>

#include "bdb_internal.h"
#include "rotor.h"

int KLIBCBdbDbtEncode(const DBT *pIn, uint8_t *pbOut, size_t *pcbOut)
{
    static KRotor sRotor;
    static bool sfBuilt = false;
    // Tables pay off once a process has run a few pages of values through
    // (a dump or a rebuild); short-lived tools never build them.
    static KRotorTables *spTables = nullptr;
    static size_t scbSeen = 0;

    if (nullptr == pbOut) {
        KBDB_ARG_FAIL("((void *)0) != ppData");
        return -1;
    }
    if (nullptr == pcbOut) {
        KBDB_ARG_FAIL("NULL != pcbData");
        return -1;
    }
    if (nullptr == pIn || (nullptr == pIn->data && 0 != pIn->size)) {
        KBDB_ARG_FAIL("((void *)0) != pDbt");
        return -1;
    }
    if (*pcbOut < pIn->size) {
        syslog(LOG_ERR, "%s:%d iLen is not enough!!", KLIB_SRC, __LINE__);
        return -1;
    }
    memset(pbOut + pIn->size, 0, *pcbOut - pIn->size);  // the rest is overwritten below
    if (!sfBuilt) {
        if (0 != KRotorBuild(sRotor, kRotorBdb))
            return -1;
        sfBuilt = true;
    }
    if (spTables == nullptr && (scbSeen += pIn->size) > 64 * 1024) {
        // Published only when whole; without memory the step-by-step machine stays.
        auto *pTables = static_cast<KRotorTables *>(malloc(sizeof(KRotorTables)));
        if (pTables != nullptr) {
            KRotorTablesBuild(sRotor, *pTables);
            spTables = pTables;
        }
    }
    if (spTables != nullptr)
        KRotorApplyTables(sRotor, *spTables, static_cast<const uint8_t *>(pIn->data), pbOut, pIn->size);
    else
        KRotorApply(sRotor, static_cast<const uint8_t *>(pIn->data), pbOut, pIn->size);
    *pcbOut = pIn->size;
    return 0;
}
