/*
 * Releases the list lock by closing its descriptor.
 */
#include "kest/autoblock.h"

void KESTAutoBlockListUnlock(int fd)
{
    KESTAutoBlockFileClose(fd);
}
