#include <cstring>

#include "bdb_internal.h"
#include "rotor.h"

// The scrambler's machine, built on first use; its tables once a process has
// run a few pages of values through (a dump or a rebuild): short-lived tools
// never build them. NULL when the machine cannot be built.
static const KRotor *Machine(size_t cbNext, const KRotorTables **ppTables)
{
    static KRotor sRotor;
    static bool sfBuilt = false;
    static KRotorTables *spTables = nullptr;
    static size_t scbSeen = 0;

    if (!sfBuilt) {
        if (0 != KRotorBuild(sRotor, kRotorBdb))
            return nullptr;
        sfBuilt = true;
    }
    if (spTables == nullptr && (scbSeen += cbNext) > 64 * 1024) {
        // Published only when whole; without memory the step-by-step machine stays.
        auto *pTables = static_cast<KRotorTables *>(malloc(sizeof(KRotorTables)));
        if (pTables != nullptr) {
            KRotorTablesBuild(sRotor, *pTables);
            spTables = pTables;
        }
    }
    *ppTables = spTables;
    return &sRotor;
}

int KLIBCBdbDbtEncode(const DBT *pIn, uint8_t *pbOut, size_t *pcbOut)
{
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
    if (0 != KLIBCBdbDbtDecodeRange(pIn, 0, pIn->size, pbOut))
        return -1;
    *pcbOut = pIn->size;
    return 0;
}

int KLIBCBdbDbtDecodeRange(const DBT *pIn, size_t off, size_t n, uint8_t *pbOut)
{
    if (off > pIn->size || n > pIn->size - off)
        return -1;
    const KRotorTables *pTables = nullptr;
    const KRotor *pRotor = Machine(n, &pTables);
    if (pRotor == nullptr)
        return -1;
    const auto *in = static_cast<const uint8_t *>(pIn->data);
    if (pTables != nullptr)
        KRotorApplyTablesAt(*pTables, in, pbOut, off, n);
    else
        KRotorApplyAt(*pRotor, in, pbOut, off, n);
    return 0;
}
