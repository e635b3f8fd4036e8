/*
 * Records a bare code, clearing the file and line of any earlier error.
 */
#include "err_record.h"

void KLIBCErrSetCode(unsigned int code)
{
    KLIBCErrSet(code, nullptr, 0);
}
