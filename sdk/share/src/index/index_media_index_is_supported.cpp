/*
 * Passes the cached media-index answer on to the public interface.
 */
#include "kest/index.h"
#include "index/index_internal.h"

int KESTMediaIndexIsSupported(void) { return IndexMediaIndexIsSupported(); }
