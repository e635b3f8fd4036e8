#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "account/account_step.h"
#include "kest/err.h"
#include "kest/szlist.h"
#include "kestcore/file_rewrite.h"
#include "kest/updt_account.h"
#include "kest/user.h"
#include "step/step_log.h"

namespace {

constexpr char kAppPrivFile[] = "/etc/kestappprivilege.conf";

// The name of a line that is neither a comment nor empty, or false.
bool AppPrivLineName(std::string_view line, std::string_view *name)
{
    line = kfile::StripNewline(line);
    if (line.empty() || line[0] == '#') return false;
    *name = line.substr(0, line.find(':'));
    return true;
}

// Whether the file holds a user besides admin and guest (1), none (0), -1.
int AppPrivHasUsers(kfile::LineReader *in)
{
    std::string_view line, name;
    while (in->Next(&line))
        if (AppPrivLineName(line, &name) && !updtacct::IsAdminOrGuest(name)) return 1;
    return in->Failed() ? -1 : 0;
}

// A user's name: not empty, no control byte (a line break would forge a
// line of the privilege file).
bool UserNameOk(std::string_view name)
{
    if (name.empty()) return false;
    for (unsigned char ch : name)
        if (ch < 0x20 || ch == 0x7f) return false;
    return true;
}

// One line per user of kestuser.conf: the ids of its mask and the file
// manager's. A blank line or one without a user name is skipped (logged), so
// that one bad line never costs every other user his privileges. 0, or -1
// (no list, a failed write).
int AppPrivWriteUsers(FILE *out)
{
    static const char kUserConf[] = "/etc/kestuser.conf";
    kfile::LineReader conf;
    if (!conf.Open(kUserConf, true)) {
        UPDT_STEP_ERR("Failed to open %s (%m)", kUserConf);
        return -1;
    }
    std::string_view line, name;
    for (int lineNo = 1; conf.Next(&line); ++lineNo) {
        if (!line.empty() && line[0] == '#') continue;
        line = kfile::StripNewline(line);
        const size_t c = line.find(':');
        if (c == std::string_view::npos || !UserNameOk(line.substr(0, c))) {
            UPDT_STEP_ERR("skipped line %d of %s: no user name", lineNo, kUserConf);
            continue;
        }
        name = line.substr(0, c);
        if (updtacct::IsAdminOrGuest(name)) continue;
        const std::string mask(line.substr(c + 1, line.find(':', c + 1) - (c + 1)));
        KLIBSZLIST *pList = KLIBUserPrivilegeMaskToList(int(std::strtol(mask.c_str(), nullptr, 10)));
        int r = pList != nullptr && KLIBCSzListPush(&pList, "KEST.KWD.App.Brovix3.Instance") >= 0 &&
                        KLIBUserPrivilegeDumpFp(out, std::string(name).c_str(), pList) == 0
                    ? 0
                    : -1;
        KLIBCSzListFree(pList);
        if (r != 0) return -1;
    }
    return conf.Failed() ? -1 : 0;
}

int AppPrivBuild()
{
    kfile::FileRewrite rw;
    const bool fMissing = rw.Open(kAppPrivFile, true) != 0;
    if (fMissing && !rw.Missing()) {
        UPDT_STEP_ERR("Failed to open %s (%m)", kAppPrivFile);
        return -1;
    }
    kfile::LineReader in(rw.Source());
    if (!fMissing) {
        // Masks read now would be the 0 of any user-database dump since: a
        // file with users keeps every privilege granted or revoked meanwhile.
        int users = AppPrivHasUsers(&in);
        if (users != 0) return users < 0 ? -1 : 0;
        if (!in.Rewind()) return -1;
    }
    if ((fMissing ? rw.BeginNew(kAppPrivFile, 0644) : (rw.SetMode(0644), rw.Begin())) != 0) return -1;
    // admin's and guest's lines stay.
    std::string_view line;
    bool ok = true;
    while (!fMissing && ok && in.Next(&line))
        ok = kfile::Put(rw.Out(), line) && (in.LastEndedWithNewline() || kfile::Put(rw.Out(), "\n"));
    if (!ok || in.Failed() || AppPrivWriteUsers(rw.Out()) != 0 || rw.Commit() != 0) return -1;
    return updtacct::UserDbRebuild(__LINE__);
}

} // namespace

int UpdateKestUserAppPrivilegeInit(void)
{
    int ret = -1;
    try {
        ret = AppPrivBuild();
    } catch (...) {
        ret = -1;
    }
    UPDT_STEP_ERR("%s, ret: %d", __func__, ret);
    return ret;
}
