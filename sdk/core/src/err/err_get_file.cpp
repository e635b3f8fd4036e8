/*
 * Returns the recorded source file name, null when none was given.
 */
#include "err_record.h"

const char *KLIBCErrGetFile(void)
{
    return gKlibError.file;
}
