#include <string>

#include "kest/err.h"
#include "kest/ftputil.h"
#include "kestcore/file_rewrite.h"
#include "kestshare/ftputil_lines.h"

int KESTFTPAddChrootUser(KLIBSZLIST *pList)
{
    if (pList == nullptr) return -1;
    // Every name is written as one line: one the list would read back as
    // nothing, a comment or two names changes nothing.
    for (int i = 0; i < pList->nItem; ++i) {
        if (!kftp::ChrootNameOk(KLIBCSzListGet(pList, i))) {
            KLIB_ERR(ERR_BAD_PARAMETERS);
            return -1;
        }
    }
    kfile::FileRewrite rw;
    if (uint32_t e = rw.Open(SZF_FTP_CHROOT)) {
        // Only a list that does not exist is created; one we cannot read is
        // left alone.
        if (!rw.Missing()) {
            KLIB_ERR(ERR_OPEN_FAILED);
            return -1;
        }
        std::string data;
        for (int i = 0; i < pList->nItem; ++i) data.append(KLIBCSzListGet(pList, i)).append("\n");
        e = kfile::CreateNew(SZF_FTP_CHROOT, 0644, data);
        if (e != 0) {
            KLIB_ERR(e == ERR_EXISTS ? ERR_OPEN_FAILED : e);
            return -1;
        }
        return 0;
    }
    if (uint32_t e = rw.Begin()) {
        KLIB_ERR(e);
        return -1;
    }
    if (uint32_t e = kftp::ChrootRewrite(&rw, pList, true)) {
        KLIB_ERR(e);
        return -1;
    }
    return 0;
}
