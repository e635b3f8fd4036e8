#include <cstring>

#include "kest/updt_context.h"

static void Clear(UPDTCONTEXT *pCtx)
{
    memset(pCtx, 0, sizeof *pCtx);
    strcpy(pCtx->szVolume, "/volume1");
}

// The default volume holds before any reset.
UPDTCONTEXT gUpdt = [] {
    UPDTCONTEXT ctx;
    Clear(&ctx);
    return ctx;
}();

void UPDTContextReset(void)
{
    Clear(&gUpdt);
}
