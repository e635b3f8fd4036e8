/*
 * Returns the recorded source line, 0 when only a code was set.
 */
#include "err_record.h"

int KLIBCErrGetLine(void)
{
    return gKlibError.line;
}
