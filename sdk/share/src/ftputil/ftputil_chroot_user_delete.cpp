/*
 * Takes the names in pList out of the chroot list. The order is fixed: Open, Begin, then
 * ChrootRewrite with fAdd false, stopping at the first error.
 */
#include <errno.h>
#include <string.h>
#include <syslog.h>

#include <string>

#include "kest/err.h"
#include "kest/ftputil.h"
#include "kestcore/file_rewrite.h"
#include "kestshare/ftputil_lines.h"

int KESTFTPDeleteChrootUser(KLIBSZLIST *pList)
{
    if (pList == nullptr) return -1;
    kfile::FileRewrite rw;
    if (uint32_t e = rw.Open(SZF_FTP_CHROOT)) {
        // A list that does not exist holds no names to delete.
        if (rw.Missing()) return 0;
        syslog(LOG_ERR, "%s(%d) fopen failed!! err=[%s]\n", "KESTFTPDeleteChrootUser", __LINE__, strerror(errno));
        KLIB_ERR(e);
        return -1;
    }
    if (uint32_t e = rw.Begin()) {
        KLIB_ERR(e);
        return -1;
    }
    if (uint32_t e = kftp::ChrootRewrite(&rw, pList, false)) {
        KLIB_ERR(e);
        return -1;
    }
    return 0;
}
