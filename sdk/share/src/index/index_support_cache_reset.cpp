/*
 * Makes the next capability query read the configuration again.
 */
#include "kest/index.h"
#include "index/index_internal.h"

void KESTIndexSupportCacheReset(void) { IndexSupportCacheClear(); }
