#include <strings.h>
#include <syslog.h>

#include <string>
#include <vector>

#include "kest/err.h"
#include "kest/file.h"
#include "kest/netbkp.h"
#include "kestcore/file_rewrite.h"
#include "netbkp_internal.h"

namespace {

const char kAuthFn[] = "NetBackupSetAuthUser";

int AuthFind(const std::vector<std::string> &users, const char *szName)
{
    if (szName == nullptr) return -1;
    for (size_t i = 0; i < users.size(); ++i)
        if (strcasecmp(users[i].c_str(), szName) == 0) return int(i);
    return -1;
}

// The operation on the entries; false when the line is to stay as it is.
bool AuthApply(std::vector<std::string> *users, const char *szOld, const char *szNew, int op)
{
    int iOld = AuthFind(*users, szOld), iNew = AuthFind(*users, szNew);
    switch (op) {
    case KEST_NETBKP_ADD:
        if (iNew >= 0) return false;
        users->push_back(szNew);
        return true;
    case KEST_NETBKP_RENAME:
        if (iOld >= 0)
            (*users)[size_t(iOld)] = szNew;
        else
            users->push_back(szNew);
        return true;
    default:
        if (iOld >= 0)
            users->erase(users->begin() + iOld);
        else
            syslog(LOG_ERR, "%s %s(%d): KLIBCSzListRemove() failed!! szOldName=%s", KLIB_SRC, kAuthFn, __LINE__,
                   szOld);
        return true;
    }
}

} // namespace

int NetBackupSetAuthUser(const char *szOldName, const char *szNewName, int op)
{
    if (!knetbkp::OperationArgsOk(kAuthFn, szOldName, szNewName, op)) return -1;
    const char *szOld = knetbkp::StoredName(szOldName), *szNew = knetbkp::StoredName(szNewName);

    kfile::FileRewrite rw;
    if (uint32_t e = rw.Start(SZF_RSYNCD_CONF)) {
        syslog(LOG_ERR, "%s %s(%d): KLIBCFileGetLine(szStrFile=[%s], szKey=[auth users]) failed", KLIB_SRC, kAuthFn,
               __LINE__, SZF_RSYNCD_CONF);
        KLIB_ERR(e);
        return -1;
    }
    // One line for reading and rewriting: the first real "auth users" line.
    kfile::LineReader in(rw.Source());
    std::string_view line;
    bool found = false, changed = false, ok = true;
    while (ok && in.Next(&line)) {
        if (!found && knetbkp::AuthUsersLineIs(line)) {
            found = true;
            std::vector<std::string> users = knetbkp::AuthUsersSplit(kfile::StripNewline(line));
            changed = AuthApply(&users, szOld, szNew, op);
            if (changed) {
                std::string rebuilt = knetbkp::AuthUsersBuild(knetbkp::AuthUsersIndent(line), users);
                if (line.back() == '\n') rebuilt += '\n';
                ok = kfile::Put(rw.Out(), rebuilt);
                continue;
            }
        }
        ok = kfile::Put(rw.Out(), line);
    }
    if (ok && !in.Failed() && !found) {
        rw.Abort();
        if (op == KEST_NETBKP_DELETE) return 0;
        const std::string added = std::string("auth users = ") + szNew;
        if (KLIBCFileAddLine(SZF_RSYNCD_CONF, nullptr, added.c_str(), KLIB_FILE_INSERT_AFTER) < 0) {
            syslog(LOG_ERR, "%s %s(%d): KLIBCFileAddLine(szStrFile=[%s], szLine=[%s]) failed", KLIB_SRC, kAuthFn,
                   __LINE__, SZF_RSYNCD_CONF, added.c_str());
            return -1;
        }
        return 0;
    }
    uint32_t e = rw.Finish(in, ok, ERR_READ_FAILED, changed);
    if (e == ERR_NOT_FOUND) return 0;
    if (e != 0) {
        syslog(LOG_ERR, "%s %s(%d): KLIBCFileSetLine(szFile=[%s], szKey=[auth users]) failed", KLIB_SRC, kAuthFn,
               __LINE__, SZF_RSYNCD_CONF);
        KLIB_ERR(e);
        return -1;
    }
    return 0;
}
