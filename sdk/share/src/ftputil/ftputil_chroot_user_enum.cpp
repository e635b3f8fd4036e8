/*
 * Appends the names in the chroot list file to the caller's list and returns the item count. Plain
 * names go straight in; names with a backslash are gathered in a second list, which is merged at
 * the end and only when enableduserhome is "yes".
 */
#include <errno.h>
#include <string.h>
#include <syslog.h>

#include <memory>
#include <string>

#include "kest/conf.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/ftputil.h"
#include "kestcore/file_lines.h"
#include "kestshare/ftputil_lines.h"

namespace {

struct EnumListFree {
    void operator()(KLIBSZLIST *p) const { KLIBCSzListFree(p); }
};

} // namespace

int KESTFTPEnumChrootUser(KLIBSZLIST **ppList)
{
    if (ppList == nullptr || *ppList == nullptr) return -1;
    std::unique_ptr<KLIBSZLIST, EnumListFree> domain(KLIBCSzListAlloc(1024));
    if (!domain) {
        syslog(LOG_ERR, "%s (%d) Failed to malloc for list.", __func__, __LINE__);
        return -1;
    }
    // From here on each way out must set the caller's list back to KLIBSZLIST_SORT_NONE.
    KLIBCSzListSort(*ppList, KLIBSZLIST_SORT_CASE);
    KLIBCSzListSort(domain.get(), KLIBSZLIST_SORT_CASE);
    const bool withDomain = KLIBCFileCheckKeyValue(SZF_KEST_INFO, "enableduserhome", "yes", 0) == 1;

    kfile::LineReader in;
    if (!in.Open(SZF_FTP_CHROOT)) {
        // Saved at once, since the sort call may change errno before it is tested and logged.
        int err = errno;
        KLIBCSzListSort(*ppList, KLIBSZLIST_SORT_NONE);
        if (err == ENOENT) return 0;
        syslog(LOG_ERR, "%s(%d) fopen failed!! err=[%s]\n", __func__, __LINE__, strerror(err));
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    std::string_view line, name;
    std::string copy;
    while (in.Next(&line)) {
        if (!kftp::ChrootLineName(line, &name)) continue;
        copy.assign(name);
        // DOMAIN\bob is a domain name, bob is not.
        bool isDomain = copy.find('\\') != std::string::npos;
        if (isDomain && !withDomain) continue;
        int rc;
        if (isDomain) {
            // The push may move the block.
            KLIBSZLIST *p = domain.release();
            // The holder has let go of the pointer first, so it cannot free a block that the push
            // has replaced.
            rc = KLIBCSzListPush(&p, copy.c_str());
            domain.reset(p);
        } else {
            rc = KLIBCSzListPush(ppList, copy.c_str());
        }
        if (rc >= 0) continue;
        syslog(LOG_ERR, "%s(%d) KLIBCSzListPush failed!! err=[%d]", __func__, __LINE__, KLIBCErrGet());
        // Names pushed before the failure stay in the caller's list.
        KLIBCSzListSort(*ppList, KLIBSZLIST_SORT_NONE);
        return -1;
    }
    KLIBCSzListSort(*ppList, KLIBSZLIST_SORT_NONE);
    KLIBCSzListSort(domain.get(), KLIBSZLIST_SORT_NONE);
    // Next also returns false on a read error, so only this tells a broken read from the end of
    // the file.
    if (in.Failed()) {
        KLIB_ERR(in.OutOfMemory() ? ERR_OUT_OF_MEMORY : ERR_READ_FAILED);
        return -1;
    }
    // The caller's list keeps what was pushed when this fails.
    if (withDomain && domain->nItem > 0 && KLIBCSzListOr(ppList, domain.get(), 0) == nullptr) return -1;
    // Items the list held before the call are counted too.
    return (*ppList)->nItem;
}
