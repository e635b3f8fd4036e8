/*
 * Sets "admin users" in the global section of smb.conf from the security mode found there: the
 * domain's admin group for "ads" or "domain", an empty value for other modes.
 * KESTGroupAddDomainAdminGroup takes the smb lock and runs AdminUsersWrite, which reads the
 * section into a hash, changes one key and writes the hash back. The lock must span both the read
 * and the write, or another writer's change made in between would be lost.
 */
#include <syslog.h>

#include <cstring>

#include "kest/err.h"
#include "kest/file.h"
#include "kest/file_lock.h"
#include "kest/group.h"
#include "kest/szhash.h"
#include "kest/win.h"

namespace {

constexpr unsigned kSmbLock = 70;  // the smb lock, exclusive
constexpr unsigned kSmbUnlock = 64;

int AdminUsersWrite()
{
    KLIBSZHASH *hash = KLIBCSzHashAlloc(1024);
    if (hash == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        syslog(LOG_ERR, "%s:%d Failed to alloc hash, (%m)[0x%04X %s:%d]", KLIB_SRC, __LINE__, KLIBCErrGet(),
               KLIBCErrGetFile(), KLIBCErrGetLine());
        return -1;
    }
    // Holds the address of the pointer, not its value, because the calls that take &hash may put
    // another table there. The destructor then frees the current one on every return below.
    struct HashFree {
        KLIBSZHASH **pp;
        ~HashFree() { KLIBCSzHashFree(*pp); }
    } freeHash{&hash};
    int n = KLIBCFileGetSection(SZF_WIN_SMB_CONF, "global", &hash);
    // An empty or absent section counts as a failure too; only for 0 is an error code set here.
    if (n <= 0) {
        if (n == 0) KLIB_ERR(ERR_SECTION);
        syslog(LOG_ERR, "%s:%d KLIBCFileGetSection(%s, %s) fail (%m)[0x%04X %s:%d]", KLIB_SRC, __LINE__,
               SZF_WIN_SMB_CONF, "global", KLIBCErrGet(), KLIBCErrGetFile(), KLIBCErrGetLine());
        return -1;
    }
    const char *security = KLIBCSzHashGetValue(hash, "security");
    if (security == nullptr) {
        KLIB_ERR(ERR_NOT_FOUND);
        syslog(LOG_ERR, "%s:%d KLIBCSzHashGetValue(security) fail[0x%04X %s:%d]", KLIB_SRC, __LINE__,
               KLIBCErrGet(), KLIBCErrGetFile(), KLIBCErrGetLine());
        return -1;
    }
    // Stays empty unless the mode is a domain one, so the key is then written blank and an earlier
    // group does not linger. The comparison is case-sensitive: "ADS" would take the empty value.
    char value[1030] = "";
    if (std::strcmp(security, "ads") == 0 || std::strcmp(security, "domain") == 0) {
        const char *workgroup = KLIBCSzHashGetValue(hash, "workgroup");
        if (workgroup == nullptr) {
            KLIB_ERR(ERR_NOT_FOUND);
            syslog(LOG_ERR, "%s:%d KLIBCSzHashGetValue(workgroup) fail[0x%04X %s:%d]", KLIB_SRC, __LINE__,
                   KLIBCErrGet(), KLIBCErrGetFile(), KLIBCErrGetLine());
            return -1;
        }
        if (KESTGroupGetDefaultDomainAdminGroup(workgroup, value, sizeof value) != 0) {
            syslog(LOG_ERR, "%s:%d KESTGroupGetDefaultDomainAdminGroup fail[0x%04X %s:%d]", KLIB_SRC, __LINE__,
                   KLIBCErrGet(), KLIBCErrGetFile(), KLIBCErrGetLine());
            return -1;
        }
    }
    if (KLIBCSzHashSetValue(&hash, "admin users", value) < 0) {
        syslog(LOG_ERR, "%s:%d Fail to KLIBCSzHashSetValue(%s) for %s section in %s[0x%04X %s:%d]", KLIB_SRC,
               __LINE__, "admin users", "global", SZF_WIN_SMB_CONF, KLIBCErrGet(), KLIBCErrGetFile(),
               KLIBCErrGetLine());
        return -1;
    }
    if (KLIBCFileSetSection(SZF_WIN_SMB_CONF, "global", nullptr, hash, "\t%s=%s\n") != 1) {
        syslog(LOG_ERR, "%s:%d Fail to KLIBCFileSetSection(%s, %s) for adding 'admin users'[0x%04X %s:%d]",
               KLIB_SRC, __LINE__, SZF_WIN_SMB_CONF, "global", KLIBCErrGet(), KLIBCErrGetFile(),
               KLIBCErrGetLine());
        return -1;
    }
    return 0;
}

} // namespace

int KESTGroupAddDomainAdminGroup(void)
{
    // Every writer of smb.conf holds the smb lock.
    if (KLIBCFileLock(kSmbLock, 5) != 0) return -1;
    int r = AdminUsersWrite();
    // A failed unlock turns the result into -1 even when smb.conf has already been written.
    if (KLIBCFileUnlock(kSmbUnlock) != 0) {
        KLIB_ERR(ERR_UNLOCK_FAILED);
        r = -1;
    }
    return r;
}
