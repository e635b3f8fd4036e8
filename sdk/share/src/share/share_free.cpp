/*
 * Releases a share record as one block; null does nothing.
 */
#include <cstdlib>

#include "kest/share.h"

void KESTShareFree(void *pShare) { std::free(pShare); }
