// One record of a key in a store with duplicate keys: the store's delete takes
// every record of the key, which would drop the other users (or groups) that
// share an id.
#pragma once
#include <cstddef>

#include "kest/bdb.h"

namespace kbdb {

// Deletes the first record under the key whose (decoded) value equals the
// given bytes. 0; -1 with ERR_NOT_FOUND when none does, ERR_BAD_PARAMETERS, or
// the store's read or delete failure.
int DeletePair(KLIBBDB *pDb, const void *pKey, size_t cbKey, const void *pValue, size_t cbValue);

} // namespace kbdb
