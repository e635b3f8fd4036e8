/*
 * Rewrites a whole file with data: fFresh starts a new file outright, otherwise the existing one
 * is opened first and only a missing one is created with 0644.
 */
#include "kest/err.h"
#include "kestcore/file_rewrite.h"
#include "settings_internal.h"

uint32_t ktime::FileReplace(const char *szPath, std::string_view data, bool fFresh)
{
    kfile::FileRewrite rw;
    uint32_t e = 0;
    if (fFresh) {
        e = rw.BeginReplace(szPath, 0644);
    } else if ((e = rw.Open(szPath)) == 0) {
        e = rw.Begin();
    } else if (rw.Missing()) {
        e = rw.BeginNew(szPath, 0644);
    }
    if (e != 0) return e;
    if (!kfile::Put(rw.Out(), data)) {
        rw.Abort();
        return ERR_WRITE_FAILED;
    }
    return rw.Commit();
}
