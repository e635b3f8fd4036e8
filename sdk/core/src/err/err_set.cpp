#include "err_record.h"

// Static storage, zeroed at start; a forked child works on its own copy.
KLIBERROR gKlibError = {0, nullptr, 0};

void KLIBCErrSet(unsigned int code, const char *szFile, int line)
{
    gKlibError.code = code & 0xFFFFu;
    gKlibError.file = szFile;
    gKlibError.line = line;
}
