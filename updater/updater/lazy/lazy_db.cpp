// The Berkeley DB 1.85 runtime: the record stores.
#include <cerrno>

#include "kest/db185.h"
#include "lazy_lib.h"

namespace {

// libdb1-compat's soname.
klazy::Library gDb = {"libdb.so.2", nullptr, false};

}  // namespace

DB *dbopen(const char *file, int flags, int mode, DBTYPE type, const void *openinfo)
{
    static const auto real = KLAZY_REAL(gDb, dbopen);
    if (real == nullptr) {
        errno = ELIBACC;
        return nullptr;
    }
    return real(file, flags, mode, type, openinfo);
}
