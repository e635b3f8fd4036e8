/*
 * Resizes like realloc but frees the old block on failure, so assigning the result over the old
 * pointer leaks nothing.
 */
#include <cstdlib>

#include "kest/str.h"

void *reallocf(void *ptr, size_t cb)
{
    if (cb == 0) {
        std::free(ptr);
        return nullptr;
    }
    void *p = std::realloc(ptr, cb);
    if (p == nullptr) std::free(ptr);
    return p;
}
