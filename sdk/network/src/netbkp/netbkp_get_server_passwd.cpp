/*
 * Fetches an account's stored secret from the rsync secrets file, looking "admin" up as "root".
 * The caller's buffer is written only on success.
 */
#include <string.h>
#include <syslog.h>

#include <string>

#include "kest/err.h"
#include "kest/file.h"
#include "kest/netbkp.h"
#include "netbkp_internal.h"

int KESTNetBackupGetServerPasswd(const char *szName, char *szOut, int cbOut)
{
    if (!KLIB_ARG_OK(KLIB_NULL != szName && KLIB_NULL != szOut && cbOut >= 0)) return -1;
    if (!knetbkp::NameIsValid(szName)) return -1;
    // At the line start, with the whole name: "bob:" must not find jimbob's line.
    std::string pattern = std::string(knetbkp::StoredName(szName)) + ":";
    char line[3090];
    if (KLIBCFileGetLine(SZF_RSYNCD_SECRETS, pattern.c_str(), line, sizeof line, KLIB_FILE_MATCH_START) <= 0) {
        syslog(LOG_ERR, "%s(%d):can not get rsync server password! ", __func__, __LINE__);
        return -1;
    }
    // The first ':' ends the name, so a secret may hold more of them: "bob:a:b" gives "a:b".
    const char *colon = strchr(line, ':');
    if (colon == nullptr) {
        syslog(LOG_ERR, "%s(%d): %s format error! ", __func__, __LINE__, SZF_RSYNCD_SECRETS);
        KLIB_ERR(ERR_BAD_FORMAT);
        return -1;
    }
    size_t n = strlen(colon + 1);
    // A secret of exactly cbOut bytes is refused too, since the terminator needs one.
    if (n >= size_t(cbOut)) {
        KLIB_ERR(ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    // The zeroing supplies the terminator that the copy of n bytes leaves out.
    memset(szOut, 0, size_t(cbOut));
    memcpy(szOut, colon + 1, n);
    return 0;
}
