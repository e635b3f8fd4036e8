/*
 * Removes the first item; KLIBCSzListRemove refuses a null or empty list.
 */
#include "kest/szlist.h"

char *KLIBCSzListShift(KLIBSZLIST *pList)
{
    return KLIBCSzListRemove(pList, 0);
}
