/*
 * Copies the chroot list's names to the new file, leaving out those in pList or, with fAdd,
 * appending those it lacked. Blank and # lines are not carried over.
 */
#include <cstdio>
#include <string>

#include "kest/err.h"
#include "kestcore/file_rewrite.h"
#include "kestshare/ftputil_lines.h"

uint32_t kftp::ChrootRewrite(kfile::FileRewrite *rw, KLIBSZLIST *pList, bool fAdd)
{
    kfile::LineReader in(rw->Source());
    std::string_view line, name;
    std::string copy;
    bool ok = true;
    while (ok && in.Next(&line)) {
        if (!ChrootLineName(line, &name)) continue;
        copy.assign(name);
        int idx = KLIBCSzListCaseFind(pList, copy.c_str());
        if (idx >= 0 && !fAdd) continue;
        // The line stays where it is; its match leaves the caller's list, which is appended below.
        if (idx >= 0) KLIBCSzListRemove(pList, idx);
        ok = kfile::Put(rw->Out(), name) && kfile::Put(rw->Out(), "\n");
    }
    for (int i = 0; fAdd && ok && !in.Failed() && i < pList->nItem; ++i)
        ok = fprintf(rw->Out(), "%s\n", KLIBCSzListGet(pList, i)) >= 0;
    return rw->Finish(in, ok, ERR_READ_FAILED, true);
}
