/*
 * Makes the keys share records are stored under, and checks that the store file belongs to this
 * process's user. MoveForeignStoreAside judges the name before an open and StoreIsOurs the open
 * descriptor, so a file swapped in between is still noticed.
 */
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "kest/bdb.h"
#include "kest/err.h"
#include "kest/share.h"
#include "kest/unicode.h"
#include "kestcore/move_aside.h"
#include "share/share_internal.h"

namespace kshare {

int MakeKey(const char *szName, char *szKey)
{
    int n = KLIBCUnicodeUTF8StrUpper(szName, szKey, kKeySize);
    // A result of kKeySize leaves no room for the NUL. A negative result passes through for the
    // caller to test.
    if (n >= kKeySize) {
        szKey[0] = '\0';
        KLIB_ERR(ERR_NAME_TOO_LONG);
        return -1;
    }
    return n;
}

namespace {

// No link at all is a store another process renamed over while it was
// looked at: its replacement is ours too.
bool StatIsOurs(const struct stat &st)
{
    // 022 is write access for group and others: 0644 passes, 0664 leaves 020 and fails.
    return S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink <= 1 && (st.st_mode & 022) == 0;
}

} // namespace

bool MoveForeignStoreAside()
{
    struct stat st{};
    // lstat looks at a link itself, so a link fails the regular-file test.
    if (lstat(SZF_SHARE_DB, &st) != 0 || StatIsOurs(st)) return false;
    syslog(LOG_ERR, "%s:%d [%s] is not ours, rebuild db.", KLIB_SRC, __LINE__, SZF_SHARE_DB);
    return kfile::MoveAside(SZF_SHARE_DB, KLIB_SRC, "was not ours");
}

bool StoreIsOurs(const KLIBBDB *pBdb)
{
    struct stat st{};
    const int fd = pBdb->pDb->fd(pBdb->pDb);
    if (fd >= 0 && fstat(fd, &st) == 0 && StatIsOurs(st)) return true;
    syslog(LOG_ERR, "%s:%d [%s] is not ours, rebuild db.", KLIB_SRC, __LINE__, SZF_SHARE_DB);
    return false;
}

} // namespace kshare
