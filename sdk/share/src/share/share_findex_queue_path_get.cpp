/*
 * Makes the same helper call as for the index database, with the queue's name.
 */
#include "kest/share.h"
#include "share/share_internal.h"

int KESTShareFindexQueuePathGet(const char *szName, char *szOut, int cbOut)
{
    return kshare::EAFilePathGet(KLIB_SRC, __LINE__, szName,
                                 "KEST@file_index_queue", "((void *)0) != szOutQuenePath", szOut, cbOut);
}
