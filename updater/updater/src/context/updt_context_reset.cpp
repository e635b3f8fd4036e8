#include <cstring>

#include "kest/updt_context.h"

UPDTCONTEXT gUpdt;

void UPDTContextReset(void)
{
    memset(&gUpdt, 0, sizeof gUpdt);
}
