#include "bdb_internal.h"

void KLIBCBdbDbtSet(DBT *pDbt, const void *pData, size_t cbData)
{
    // The library's DBT is not const-correct; it never writes through a key or value it is given.
    pDbt->data = const_cast<void *>(pData);
    pDbt->size = cbData;
}
