/*
 * Removes the lines whose address is in pList from the deny file and returns how many went. All
 * other lines, comments included, are copied unchanged to the new file, which replaces the old one
 * only if something was removed.
 */
#include <syslog.h>

#include <string>

#include "kest/err.h"
#include "kest/ftputil.h"
#include "kestcore/file_rewrite.h"
#include "kestshare/ftputil_lines.h"

int ConnSecurityDenyIPDelete(KLIBSZLIST *pList)
{
    if (pList == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    kfile::FileRewrite rw;
    if (uint32_t e = rw.Start(SZF_HOSTS_DENY)) {
        // A failed stat keeps its own code; other failures to start are reported as a failed open.
        KLIB_ERR(e == ERR_STAT_FAILED ? e : ERR_OPEN_FAILED);
        return -1;
    }
    kfile::LineReader in(rw.Source());
    std::string_view line, address;
    std::string copy;
    int removed = 0;
    bool ok = true;
    while (ok && in.Next(&line)) {
        if (kftp::DenyLineAddress(line, &address)) {
            copy.assign(address);
            if (KLIBCSzListFind(pList, copy.c_str()) >= 0) {
                // Counts lines, not addresses: one address on two lines adds 2.
                ++removed;
                continue;
            }
        }
        ok = kfile::Put(rw.Out(), line);
        if (!ok)
            syslog(LOG_ERR, "%s:%d fputs(szBuf, pfStreamOut) failed; [szBuf] == [%s]", KLIB_SRC, __LINE__,
                   std::string(kfile::StripNewline(line)).c_str());
    }
    // Nothing removed: the list stays as it was, and no temporary file remains.
    uint32_t e = rw.Finish(in, ok, ERR_READ_FAILED, removed > 0);
    // Here ERR_NOT_FOUND means that no line matched, which is a result of 0 and not an error.
    if (e == ERR_NOT_FOUND) return 0;
    if (e != 0) {
        KLIB_ERR(e);
        return -1;
    }
    return removed;
}
