/*
 * Inserts at index 0 and leaves the argument checks to KLIBCSzListInsert.
 */
#include "kest/szlist.h"

int KLIBCSzListUnshift(KLIBSZLIST **ppList, const char *szText)
{
    return KLIBCSzListInsert(ppList, 0, szText);
}
