#include <syslog.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "account/account_step.h"
#include "kest/bdb.h"
#include "kest/err.h"
#include "kest/szlist.h"
#include "kestcore/file_lines.h"
#include "kest/updt_account.h"
#include "kest/user.h"
#include "step/step_log.h"

namespace {

constexpr char kBrovixPrivFile[] = "/etc/kestappprivilege.conf";
constexpr char kOldId[] = "KEST.Brovix";
constexpr char kNewId[] = "KEST.KWD.App.Brovix3.Instance";

// The users whose lists change, with their new lists (owned).
struct Moves {
    std::vector<std::string> names;
    std::vector<KLIBSZLIST *> lists;
    std::vector<std::string> failed;  // not moved
    ~Moves()
    {
        for (KLIBSZLIST *l : lists) KLIBCSzListFree(l);
    }
};

// The user's list with the old file-manager id replaced by the new one (kept
// once), into the batch; a user without the old id is left alone, so a rerun
// changes nothing.
void BrovixPrivMove(const char *szName, KLIBSZLIST *pList, Moves *m)
{
    const int at = KLIBCSzListFind(pList, kOldId);
    if (at < 0) {
        KLIBCSzListFree(pList);
        return;
    }
    if (KLIBCSzListRemove(pList, at) == nullptr)
        UPDT_STEP_ERR("KLIBCSzListRemove failed!! err=[%d]", int(KLIBCErrGet()));
    if (KLIBCSzListFind(pList, kNewId) < 0 && KLIBCSzListPush(&pList, kNewId) < 0) {
        UPDT_STEP_ERR("KLIBCSzListPush failed!! err=[%d]", int(KLIBCErrGet()));
        KLIBCSzListFree(pList);
        m->failed.emplace_back(szName);
        return;
    }
    m->names.emplace_back(szName);
    m->lists.push_back(pList);
}

// Every named user's list, read in one opening of the user database under the
// password lock (an opening per user costs as much as the whole dump). A user
// without a record has the default list, which lacks the old id. 0, or -1
// when the database cannot be had.
int BrovixPrivCollect(const KLIBSZLIST *pNames, Moves *m)
{
    return updtacct::WithUserDb([&](KESTUSERDB *db) {
        for (int i = 0; i < pNames->nItem; ++i) {
            const char *name = KLIBCSzListGet(pNames, i);
            if (KLIBSZLIST *pList = KLIBCListDBGet1(db->pPWDAppPriv, name, 0)) BrovixPrivMove(name, pList, m);
        }
    });
}

// The users of the privilege file (besides admin and guest) whose line still
// holds the old id: after the batch's dump, the file's own word on which
// moves failed. False when the file cannot be read.
bool BrovixPrivLeft(std::vector<std::string> *pLeft)
{
    kfile::LineReader in;
    if (!in.Open(kBrovixPrivFile)) return false;
    std::string_view line;
    while (in.Next(&line)) {
        if (line.empty() || line[0] == '#') continue;
        line = kfile::StripNewline(line);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::string_view name = line.substr(0, line.find(':'));
        if (updtacct::IsAdminOrGuest(name)) continue;
        for (size_t at = name.size(); at < line.size();) {
            const size_t end = std::min(line.find(':', at + 1), line.size());
            if (line.substr(at + 1, end - at - 1) == kOldId) {
                pLeft->emplace_back(name);
                break;
            }
            at = end;
        }
    }
    return !in.Failed();
}

// Names the users not moved, as many to a line as fit.
void LogNotMoved(const std::vector<std::string> &users)
{
    std::string names;
    for (size_t i = 0; i < users.size(); ++i) {
        names += (names.empty() ? "" : ",") + users[i];
        if (names.size() >= 768 || i + 1 == users.size()) {
            UPDT_STEP_ERR("%s not moved for users [%s]", kOldId, names.c_str());
            names.clear();
        }
    }
}

// The moves of every user in one batch: one store per user and one dump of
// the account files. 0, or -1 (logged with the users) when a move failed.
int BrovixPrivMoveAll(const KLIBSZLIST *pNames)
{
    Moves m;
    if (BrovixPrivCollect(pNames, &m) != 0) return -1;
    if (!m.names.empty()) {
        std::vector<const char *> names;
        for (const std::string &n : m.names) names.push_back(n.c_str());
        if (KLIBUserPrivilegeSet(names.data(), m.lists.data(), int(names.size())) != 0) {
            UPDT_STEP_ERR("KLIBUserPrivilegeSet failed!! err=[%d]", int(KLIBCErrGet()));
            m.failed.insert(m.failed.end(), m.names.begin(), m.names.end());
        } else {
            m.failed.clear();
            if (!BrovixPrivLeft(&m.failed)) {
                UPDT_STEP_ERR("read %s failed", kBrovixPrivFile);
                return -1;
            }
        }
    }
    if (m.failed.empty()) return 0;
    LogNotMoved(m.failed);
    return -1;
}

} // namespace

int RemoveBrovixPriv(void)
{
    int ret = 0;
    KLIBSZLIST *pNames = KLIBCSzListAlloc(512);
    kfile::LineReader in;
    if (pNames == nullptr) {
        UPDT_STEP_ERR("Out of memory.");
        ret = -1;
    } else if (!in.Open(kBrovixPrivFile, true)) {
        UPDT_STEP_ERR("Failed to open %s (%m)", kBrovixPrivFile);
        ret = -1;
    } else {
        std::string_view line;
        while (ret == 0 && in.Next(&line)) {
            if (line.empty() || line[0] == '#') continue;
            const std::string name(kfile::StripNewline(line.substr(0, line.find(':'))));
            if (!updtacct::IsAdminOrGuest(name) && KLIBCSzListPush(&pNames, name.c_str()) < 0) ret = -1;
        }
        if (in.Failed()) ret = -1;
        if (ret == 0) ret = BrovixPrivMoveAll(pNames);
    }
    KLIBCSzListFree(pNames);
    UPDT_STEP_ERR("%s, ret: %d", __func__, ret);
    return ret;
}
