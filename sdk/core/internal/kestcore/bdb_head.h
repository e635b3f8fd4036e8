// Reading only the head of each text record of a store: a walk that needs a
// record's first fields (a listing's names and ids) leaves the rest of it
// scrambled.
#pragma once
#include <cstddef>

#include "kest/bdb.h"

namespace kbdb {

// KLIBCBdbCursorGet with metadata skipped, the value unscrambled up to and
// with its n-th byte stop (or up to its first NUL), *pcbValue that length and
// a NUL after it; a value with fewer comes whole. The bytes after that NUL
// are no part of the value (a few next bytes of the record may stand there
// unscrambled: no walk of secrets reads this way).
int HeadCursorGet(KLIBBDB *pDb, char stop, unsigned n, char **ppKey, size_t *pcbKey, char **ppValue,
                  size_t *pcbValue);

} // namespace kbdb
