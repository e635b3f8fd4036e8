/*
 * Writes the given number of tabs, none for zero or less.
 */
#include <cstdio>

#include "kest/space.h"

void SpaceMapIndentWrite(FILE *pStream, int tabs)
{
    for (int i = 0; i < tabs; ++i)
        fputc('\t', pStream);
}
