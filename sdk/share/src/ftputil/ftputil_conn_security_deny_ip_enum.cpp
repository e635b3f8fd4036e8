/*
 * Appends the IP addresses found in the deny file to the caller's list and returns the count of
 * the whole list, earlier items included. DenyLineAddress cuts the address field out of each line.
 */
#include <errno.h>
#include <string.h>
#include <syslog.h>

#include <string>

#include "kest/err.h"
#include "kest/ftputil.h"
#include "kest/net.h"
#include "kestcore/file_lines.h"
#include "kestshare/ftputil_lines.h"

int ConnSecurityDenyIPEnum(KLIBSZLIST **ppList)
{
    if (ppList == nullptr || *ppList == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    kfile::LineReader in;
    if (!in.Open(SZF_HOSTS_DENY)) {
        syslog(LOG_ERR, "%s: %s(%d) - fopen(%s) failed!! err=[%s]\n", KLIB_SRC, __func__, __LINE__,
               SZF_HOSTS_DENY, strerror(errno));
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    std::string_view line, address;
    std::string copy;
    while (in.Next(&line)) {
        if (!kftp::DenyLineAddress(line, &address)) continue;
        copy.assign(address);
        // The field may also hold a word or a host name: "sshd: ALL" yields "ALL", which is
        // skipped.
        if (!KESTNetIsIPAddr(copy.c_str())) continue;
        if (KLIBCSzListPush(ppList, copy.c_str()) < 0) {
            syslog(LOG_ERR, "%s: %s(%d) - KLIBCSzListPush(%s) failed!! err=[%d]\n", KLIB_SRC, __func__, __LINE__,
                   SZF_HOSTS_DENY, KLIBCErrGet());
            return -1;
        }
    }
    // Next ends the loop on a read error as well; addresses pushed until then stay in the list.
    if (in.Failed()) {
        KLIB_ERR(in.OutOfMemory() ? ERR_OUT_OF_MEMORY : ERR_READ_FAILED);
        return -1;
    }
    return (*ppList)->nItem;
}
