#include "kest/external.h"

int FanModeToTableType(uint32_t mode)
{
    if (mode <= 2)
        return 1; // internal fans
    if (mode <= 4)
        return 2; // expansion box
    return mode == 5 ? 3 : 0;
}
