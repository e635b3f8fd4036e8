/*
 * Gives the account steps one way to check, query and edit the account files. A step first checks
 * the files it reads, which also settles an interrupted dump, then asks the name service, edits
 * lines directly and ends with the matching rebuild. Walks over a whole database take another
 * path: both public wrappers hand a lock pair and open and close functions to one template, which
 * runs the caller's function in between. Nothing is remembered between calls, so keeping this
 * order is up to the step.
 */
#include "account/account_step.h"
#include "kestaccount/dump_settle.h"

#include <strings.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>

#include "kest/err.h"
#include "kest/file.h"
#include "kest/file_lock.h"
#include "kest/group.h"
#include "kest/user.h"
#include "kestcore/file_lines.h"
#include "step/step_log.h"

// The line is a parameter because __LINE__ in here would name this helper instead of the step that
// edited the file.
int updtacct::UserDbRebuild(int line)
{
    if (KESTUserDBRebuild() == 0) return 0;
    syslog(LOG_ERR, "%s:%d KESTUserDBRebuild failed. " UPDT_KERR_FMT, UPDT_STEP_SRC, line, UPDT_KERR_ARGS);
    return -1;
}

int updtacct::GroupDbRebuild(int line)
{
    if (KESTGroupDBRebuild() == 0) return 0;
    syslog(LOG_ERR, "%s:%d KESTGroupDBRebuild failed. " UPDT_KERR_FMT, UPDT_STEP_SRC, line, UPDT_KERR_ARGS);
    return -1;
}

int updtacct::RemoveLineStart(const char *szFile, const char *szPattern)
{
    // The line writer creates a missing file; there is nothing to remove from one.
    if (access(szFile, F_OK) != 0) return errno == ENOENT ? 0 : -1;
    return KLIBCFileSetLine(szFile, szPattern, nullptr, KLIB_FILE_MATCH_START);
}

int updtacct::HasLineStart(const char *szFile, const char *szPattern)
{
    // A found line does not fit one byte: the reader reports a small buffer.
    char c = 0;
    int r = KLIBCFileGetLine(szFile, szPattern, &c, 1, KLIB_FILE_MATCH_START);
    if (r > 0) return 1;
    if (r == 0) return 0;
    return KLIBCErrGet() == ERR_BUFFER_TOO_SMALL ? 1 : -1;
}

// Locks, opens, runs and closes; 0 or -1 logged.
template <class Db, class Open, class Close>
static int WithDb(unsigned lock, unsigned unlock, const char *szOpen, Open open, Close close,
                  const std::function<void(Db *)> &fn)
{
    if (KLIBCFileLock(lock, 5) != 0) {
        UPDT_STEP_ERR("KLIBCFileLock failed. " UPDT_KERR_FMT, UPDT_KERR_ARGS);
        return -1;
    }
    Db *db = open();
    if (db == nullptr) {
        UPDT_STEP_ERR("%s failed. " UPDT_KERR_FMT, szOpen, UPDT_KERR_ARGS);
    } else {
        fn(db);
        close(db);
    }
    KLIBCFileUnlock(unlock);
    // 0 means only that fn ran; fn returns nothing, so a walk has to record its own failures in
    // what it captures.
    return db != nullptr ? 0 : -1;
}

int updtacct::WithUserDb(const std::function<void(KESTUSERDB *)> &fn)
{
    // The first value takes the lock and the second releases it, so change them as a pair.
    return WithDb(0x15, 0x10, "KESTUserDBOpen", KESTUserDBOpen, KESTUserDBClose, fn);
}

int updtacct::WithGroupDb(const std::function<void(KESTGROUPDB *)> &fn)
{
    return WithDb(0x35, 0x30, "KESTGroupDBOpen", KESTGroupDBOpen, KESTGroupDBClose, fn);
}

bool updtacct::IsAdminOrGuest(std::string_view name)
{
    // The size test comes first because a view need not end in a NUL; it also keeps
    // "administrator" (13 characters) from matching.
    return (name.size() == 5 && strncasecmp(name.data(), "admin", 5) == 0) ||
           (name.size() == 5 && strncasecmp(name.data(), "guest", 5) == 0);
}

int updtacct::DumpsSettled()
{
    if (kacct::DumpsSettle()) return 0;
    UPDT_STEP_ERR("Failed to settle a killed account dump " UPDT_KERR_FMT, UPDT_KERR_ARGS);
    return -1;
}

int updtacct::AccountFileCheck(const char *szFile)
{
    // A killed dump's files go in (or are dropped) before a step reads or edits.
    if (DumpsSettled() != 0) return -1;
    kfile::Fd fd(kfile::OpenReadNoLink(szFile));
    if (fd.get() >= 0 || errno == ENOENT) return 0;
    UPDT_STEP_ERR("Failed to open %s (%m)", szFile);
    return -1;
}

int updtacct::GroupResolves(const char *szName, uint32_t *pGid)
{
    if (AccountFileCheck("/etc/group") != 0) return -1;
    // Only a result of 1 counts as known and all others become 0; -1 is kept for a failed file
    // check.
    return KESTGroupInfoGetgrnam(szName, pGid, nullptr, 0, nullptr) == 1 ? 1 : 0;
}

int updtacct::UserResolves(const char *szName)
{
    if (AccountFileCheck("/etc/passwd") != 0) return -1;
    return KESTUserInfoGetFromNssByName(szName, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr,
                                        nullptr) == 1
               ? 1
               : 0;
}
