/*
 * Gives the path of a share's KEST@.fileindexdb through the common EA path helper.
 */
#include "kest/share.h"
#include "share/share_internal.h"

int KESTShareFindexDbPathGet(const char *szName, char *szOut, int cbOut)
{
    return kshare::EAFilePathGet(KLIB_SRC, __LINE__, szName,
                                 "KEST@.fileindexdb", "((void *)0) != szOutDBPath", szOut, cbOut);
}
