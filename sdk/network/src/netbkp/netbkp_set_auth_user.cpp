/*
 * Adds, renames or removes one account in the daemon's "auth users" line. The configuration is
 * read whole, the line in force is located and split into entries, AuthApply edits the entries,
 * and the file is written out with that line rebuilt. Where no such line exists, an add or a
 * rename appends a new one and a delete succeeds with nothing to do.
 */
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

// The operation on the entries; false when the line is to stay as it is.
bool AuthApply(std::vector<std::string> *users, const char *szOld, const char *szNew, int op)
{
    int iOld = knetbkp::AuthUsersFind(*users, szOld), iNew = knetbkp::AuthUsersFind(*users, szNew);
    switch (op) {
    case KEST_NETBKP_ADD:
        if (iNew >= 0) return false;
        users->push_back(szNew);
        return true;
    case KEST_NETBKP_RENAME:
        // Both names can find the same entry, as the list is searched in any case: a rename of
        // "bob" to "Bob" passes this test and rewrites the spelling below.
        if (iNew >= 0 && iNew != iOld) {
            // The name has an entry already: it stays as an add keeps it, and
            // the old one goes, so the list never names one account twice.
            if (iOld < 0) return false;
            users->erase(users->begin() + iOld);
            return true;
        }
        // An old name without an entry turns the rename into an add.
        if (iOld >= 0) {
            // An entry's ":ro", ":rw" or ":deny" stays with the account.
            std::string &entry = (*users)[size_t(iOld)];
            // Renaming "bob" to "eve" turns "bob:ro" into "eve:ro".
            size_t colon = entry.find(':');
            entry = szNew + (colon == std::string::npos ? std::string() : entry.substr(colon));
        } else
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
    // KESTNetBackupSetServerPasswd hands over names it has already mapped, so StoredName must
    // leave a stored form unchanged.
    const char *szOld = knetbkp::StoredName(szOldName), *szNew = knetbkp::StoredName(szNewName);

    kfile::FileRewrite rw;
    if (uint32_t e = rw.Start(SZF_RSYNCD_CONF)) {
        syslog(LOG_ERR, "%s %s(%d): KLIBCFileGetLine(szStrFile=[%s], szKey=[auth users]) failed", KLIB_SRC, kAuthFn,
               __LINE__, SZF_RSYNCD_CONF);
        KLIB_ERR(e);
        return -1;
    }
    // The whole file first: the line the daemon uses may be any of several.
    kfile::LineReader in(rw.Source());
    std::vector<std::string> copies;
    std::string_view line;
    while (in.Next(&line)) copies.emplace_back(line);
    // The views point into the strings of copies, which must not grow from here on: moving a short
    // string would leave its view dangling.
    std::vector<std::string_view> lines(copies.begin(), copies.end());
    knetbkp::AuthUsersAt at;
    bool found = !in.Failed() && knetbkp::AuthUsersLocate(lines, &at), changed = false, ok = true;
    if (found) {
        std::vector<std::string> users = knetbkp::AuthUsersSplit(at.value);
        changed = AuthApply(&users, szOld, szNew, op);
        for (size_t i = 0; ok && i < lines.size(); ++i) {
            if (changed && i == at.first) {
                // Its continued lines go with it.
                std::string rebuilt = knetbkp::AuthUsersBuild(knetbkp::AuthUsersIndent(lines[i]), users);
                i += at.count - 1;
                // The last replaced line decides the newline, so a file that ended without one
                // still does.
                if (lines[i].back() == '\n') rebuilt += '\n';
                ok = kfile::Put(rw.Out(), rebuilt);
            } else {
                ok = kfile::Put(rw.Out(), lines[i]);
            }
        }
    }
    // A failed read leaves found false as well; it must not pass for a missing line, or a second
    // one could be added.
    if (ok && !in.Failed() && !found) {
        // The rewrite is given up first, because KLIBCFileAddLine changes the same file on its
        // own.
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
