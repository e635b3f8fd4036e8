/*
 * Returns the low 16 bits of the last recorded error code.
 */
#include "err_record.h"

unsigned int KLIBCErrGet(void)
{
    return gKlibError.code;
}
