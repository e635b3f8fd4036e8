// Walking a store of list records (KLIBCListDBSet) without unscrambling their
// free gap, which is most of a record and which no reader looks at.
#pragma once
#include <cstddef>

#include "kest/bdb.h"

namespace kbdb {

// KLIBCBdbCursorGet with metadata skipped, for a tree of list records: the
// value holds what KLIBCListDBUnpack reads (head, item offsets, texts), the
// gap between them zeros. A value that is no such layout comes whole.
int ListCursorGet(KLIBBDB *pDb, char **ppKey, size_t *pcbKey, char **ppValue, size_t *pcbValue);

} // namespace kbdb
