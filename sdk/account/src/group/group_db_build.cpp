/*
 * Fills the name, id and description trees of an open group database. KESTGroupDBBuild runs the
 * parts in a fixed order: the local groups come first, because the next-gid step may need the
 * highest id in the tree they fill. Domain and LDAP groups then go into the name tree, and the
 * descriptions into their own. A failure in a local part ends the build, while a failed domain or
 * LDAP part is logged and the build goes on without it.
 */
#include <syslog.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "account_internal.h"
#include "group_internal.h"
#include "kest/err.h"
#include "kest/group.h"
#include "kest/proc.h"
#include "kest/user.h"
#include "kestcore/file_lines.h"
#include "user_internal.h"

// Name and id trees from /etc/group, members checked against the user database.
static int GroupDBLocalBuild(KESTGROUPDB *pDb)
{
    kfile::LineReader in;
    if (!in.Open(SZF_GROUP)) {
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    KESTUSERDB *users = KESTUserDBOpen();
    if (users == nullptr) {
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    // The domain facts are the same for every group of the file.
    kuser::ValidCtx ctx;
    kuser::ValidCtxFill(users, nullptr, &ctx);
    int result = 0;
    std::string_view line;
    std::string key, value;
    std::vector<std::string_view> members;
    // One buffer serves all lines: the member check receives its address and size each time, and
    // it is freed once after the loop. Errors inside the loop therefore break instead of
    // returning.
    char *list = nullptr;
    size_t cbList = 0;
    while (result == 0 && in.Next(&line)) {
        if (line.empty() || line[0] == '#') continue;
        line = kacct::LineCut(line);
        std::string_view name, idText, head;
        // A line that does not split is skipped, whereas a bad id below ends the whole build.
        if (!kgroup::GroupLineSplit(line, &name, &idText, &head)) continue;
        uint32_t gid = 0;
        // Id 0 counts only when its text starts with '0', so an empty id field cannot turn into
        // group 0.
        if (!kacct::IdParse(idText, &gid) || (gid == 0 && (idText.empty() || idText[0] != '0'))) {
            KLIB_ERR(ERR_BAD_FORMAT);
            syslog(LOG_ERR, "%s:%d bad group id, line = [%s]", KLIB_SRC, __LINE__, std::string(line).c_str());
            result = -1;
            break;
        }
        // Empty entries are kept: they find no account.
        kacct::CommaSplit(line.substr(head.size()), false, &members);
        if (kuser::UserGetValidUserList(members.data(), members.size(), &list, &cbList, nullptr, users, ctx) != 0) {
            syslog(LOG_ERR, "%s:%d KESTUserGetValidUserList2() failed! kesterr=0x%04X", KLIB_SRC, __LINE__,
                   KLIBCErrGet());
            result = -1;
            break;
        }
        // The stored line is the original head followed by the checked members only. With a head
        // of "staff:x:101:" (12 characters), the member list is cut from offset 12 and its checked
        // form is put back there.
        value.assign(head);
        value.append(list);
        const kgroup::IdKey idKey(gid);
        // The name tree maps the upper-cased name to the line, and the id tree maps the id to that
        // same upper-cased name. A lookup by id thus needs a second step through the name tree.
        // The sizes include the closing NUL.
        if (!kacct::BuildUpper(name, &key, 129) ||
            !kacct::BuildPut(pDb->pGRPName, key.c_str(), key.size() + 1, value.c_str(), value.size() + 1) ||
            !kacct::BuildPut(pDb->pGRPGID, idKey.text, 17, key.c_str(), key.size() + 1))
            result = -1;
    }
    std::free(list);
    KESTUserDBClose(users);
    // Next also returns false on a read error, so a truncated read must be told apart from the end
    // of the file. An earlier failure keeps its own error code.
    if (result == 0 && in.Failed()) {
        syslog(LOG_ERR, "%s:%d feof failed. errno=%d/%m", KLIB_SRC, __LINE__, errno);
        KLIB_ERR(ERR_READ_FAILED);
        result = -1;
    }
    return result;
}

// "#CURRENT_GID": the index line of /etc/group when in range, else the highest id.
static int GroupDBNextGidBuild(KESTGROUPDB *pDb)
{
    kfile::LineReader in;
    if (!in.Open(SZF_GROUP)) {
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    long n = 0;
    bool found = false, ended = false;
    std::string_view line;
    // A later index line replaces an earlier one, until a line that sets the end flag stops the
    // search.
    while (!ended && in.Next(&line)) {
        long v;
        bool e;
        if (kgroup::GidIndexParse(kacct::LineCut(line), &v, &e)) {
            n = v;
            found = true;
            ended = e;
        }
    }
    uint32_t current;
    if (found && n >= long(kgroup::kGidFirst) && n <= long(kgroup::kGidLast)) {
        current = uint32_t(n);
    } else {
        int r = kacct::LastIdGet(pDb->pGRPGID, &current);
        if (r != 0) return r < 0 ? -1 : 0;  // no group at all: nothing to record
    }
    // The key is stored as 12 bytes without its NUL, unlike the name keys, and the value is a raw
    // uint32_t in host byte order. Readers must use the same length and type.
    if (KLIBCBdbSet(pDb->pGRPGID, "#CURRENT_GID", 12, &current, sizeof current) != 0) {
        KLIB_ERR(ERR_DB_PUT);
        return -1;
    }
    return 0;
}

// The desc tree from /etc/group_desc; a missing file reads as empty.
static int GroupDBDescBuild(KESTGROUPDB *pDb)
{
    kfile::LineReader in;
    if (!in.Open(SZF_GROUP_DESC)) {
        if (errno == ENOENT) return 0;
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    std::string_view line;
    std::string key, copy;
    while (in.Next(&line)) {
        if (line.empty() || line[0] == '#') continue;
        line = kacct::LineCut(line);
        if (line.empty()) continue;
        std::string_view name;
        // A malformed description costs only its own line: it is logged and the build continues.
        if (!kacct::KeyedLineSplit(line, &name)) {
            syslog(LOG_ERR, "%s:%d %s format error, group name = %s", KLIB_SRC, __LINE__, SZF_GROUP_DESC,
                   std::string(line).c_str());
            continue;
        }
        copy.assign(line);
        if (!kacct::BuildUpper(name, &key, 128) ||
            !kacct::BuildPut(pDb->pGRPDesc, key.c_str(), key.size() + 1, copy.c_str(), copy.size() + 1))
            return -1;
    }
    if (in.Failed()) {
        syslog(LOG_ERR, "%s:%d feof failed. errno=%d/%m", KLIB_SRC, __LINE__, errno);
        KLIB_ERR(ERR_READ_FAILED);
        return -1;
    }
    return 0;
}

// An event-log entry for a failed domain or LDAP part.
static void GroupBuildEventLog()
{
    // The result of the program is ignored, so a failed log entry does not affect the build.
    KLIBCProcExec("/usr/kest/bin/kestlogset1", "sys", "err", "0x1180050A", nullptr);
}

// On -1 the trees may already be partly filled, so the caller has to discard them. The description
// tree, for one, is checked only after the other two have been written.
int KESTGroupDBBuild(KESTGROUPDB *pDb)
{
    if (pDb == nullptr || pDb->pGRPName == nullptr || pDb->pGRPGID == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    kacct::EuidRoot root;
    try {
        if (GroupDBLocalBuild(pDb) != 0 || GroupDBNextGidBuild(pDb) != 0) return -1;
        if (kgroup::GroupDBDomainBuild(pDb->pGRPName) != 0) {
            syslog(LOG_ERR, "%s:%d GroupDBDomainBuild() failed! kesterr=0x%04X", KLIB_SRC, __LINE__, KLIBCErrGet());
            GroupBuildEventLog();
        }
        if (kgroup::GroupDBLDAPBuild(pDb->pGRPName) != 0) {
            syslog(LOG_ERR, "%s:%d GroupDBLDAPBuild() failed! [0x%04X %s:%d]", KLIB_SRC, __LINE__, KLIBCErrGet(),
                   KLIBCErrGetFile(), KLIBCErrGetLine());
            GroupBuildEventLog();
        }
        if (pDb->pGRPDesc == nullptr) {
            KLIB_ERR(ERR_BAD_PARAMETERS);
            return -1;
        }
        if (GroupDBDescBuild(pDb) != 0) return -1;
        // Comes last so that a build which failed earlier is not marked as in step with its source
        // files.
        return GroupDbConfSyncTimeSet(pDb, nullptr, nullptr) == 0 ? 0 : -1;
    } catch (const std::bad_alloc &) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
}
