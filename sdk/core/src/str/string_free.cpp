/*
 * Releases a text from the malloc family; null is accepted and does nothing.
 */
#include <cstdlib>

#include "kest/str.h"

void KLIBCStrFree(char *szText)
{
    std::free(szText);
}
