/*
 * Answers 1 only when none of the four special status bits is set.
 */
#include "kest/share.h"

int ShareStatusIsNormal(unsigned int status)
{
    return (status & (KEST_SHARE_ST_LOCKED | KEST_SHARE_ST_ENCRYPTED | KEST_SHARE_ST_AUTODECRYPT |
                      KEST_SHARE_ST_FORBIDDEN)) == 0
               ? 1
               : 0;
}
