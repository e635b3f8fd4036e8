#include <cstdio>
#include <cstring>
#include <syslog.h>

#include "kest/err.h"
#include "kest/space.h"
#include "kestcore/file_rewrite.h"

namespace {

bool OneLine(const char *sz) { return strpbrk(sz, "\r\n") == nullptr; }

}  // namespace

int KESTSpaceMetaDump2File(SPACE_META *pList)
{
    // Rebuilt whole beside the target and renamed over it: never emptied in
    // place, and a link at the name is replaced, not followed.
    kfile::FileRewrite rw;
    uint32_t err = rw.BeginReplace(SPACE_META_FILE, 0644);
    for (const SPACE_META *m = pList; err == 0 && m != nullptr; m = m->next) {
        // A line break in the disk's text would forge lines of the file.
        if (!OneLine(m->name) || !OneLine(m->desc) || !OneLine(m->reuse_space_id)) {
            syslog(LOG_ERR, "%s:%d bad space meta [%s], skipped", KLIB_SRC, __LINE__, m->name);
            continue;
        }
        if (fprintf(rw.Out(), "[%s]\n\t %s=\"%s\"\n\t %s=\"%s\"\n", m->name, "desc", m->desc, "reuse_space_id",
                    m->reuse_space_id) < 0)
            err = ERR_WRITE_FAILED;
    }
    if (err == 0)
        err = rw.Commit();
    else
        rw.Abort();
    if (err != 0) {
        syslog(LOG_ERR, "%s:%d failed to write space meta file [%s], errno=%m", KLIB_SRC, __LINE__, SPACE_META_FILE);
        KLIB_ERR(err);
        return -1;
    }
    return 0;
}
