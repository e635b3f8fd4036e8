/*
 * Creates, changes or removes a bond to match a request. It validates the request, settles any
 * interrupted change, compares with the kernel's state and decides on one kind of change. The file
 * work then runs between a network stop and start, as one recorded change. Creation and removal
 * are also announced to plugins before and after; a modification is not.
 */
#include <cstdio>
#include <cstring>
#include <span>
#include <syslog.h>

#include "bond_internal.h"
#include "kest/err.h"
#include "kestcore/proc_run.h"
#include "net_internal.h"

namespace {

enum class Change { None, Create, Remove, Modify };

// Refused before anything runs: names build paths and argv.
bool RequestValid(const KESTLINKAGGR *p)
{
    // Mode 0 passes here because it asks for removal.
    if (p == nullptr || !knet::IfNameValid(p->szName) || p->mode < 0 || p->mode > 3 || p->cSlave < 0 ||
        p->cSlave > KNET_BOND_MAX_SLAVE)
        return false;
    for (int i = 0; i < p->cSlave; ++i)
        if (!knet::IfNameValid(p->szSlave[i]) || std::strncmp(p->szSlave[i], p->szName, 16) == 0) return false;
    return true;
}

bool RequestRepeats(const KESTLINKAGGR *p)
{
    // Compares each pair once over the full 16 bytes of a name slot.
    for (int i = 0; i < p->cSlave; ++i)
        for (int j = 0; j < i; ++j)
            if (std::strncmp(p->szSlave[i], p->szSlave[j], 16) == 0) return true;
    return false;
}

// Field by field, names over their 16 bytes.
bool SameBond(const KESTLINKAGGR &a, const KESTLINKAGGR &b)
{
    if (std::strncmp(a.szName, b.szName, 16) != 0 || a.mode != b.mode || a.fNoPartner != b.fNoPartner ||
        a.cSlave != b.cSlave)
        return false;
    // Every slot is compared in place, including those past cSlave. The same members in another
    // order therefore count as a change; the kernel side is sorted by KESTNetLinkAggrOptSlaveAdd.
    for (int i = 0; i < KNET_BOND_MAX_SLAVE; ++i)
        if (std::strncmp(a.szSlave[i], b.szSlave[i], 16) != 0) return false;
    return true;
}

void RcNetwork(const char *szAction, const KESTLINKAGGR *p)
{
    // Room for the action, the bond and a full set of members; RequestValid keeps cSlave within
    // that.
    const char *argv[2 + KNET_BOND_MAX_SLAVE];
    int n = 0;
    argv[n++] = szAction;
    argv[n++] = p->szName;
    for (int i = 0; i < p->cSlave; ++i) argv[n++] = p->szSlave[i];
    uint32_t code = 0;
    // The exit code is not looked at, so a failing script does not stop the change.
    kproc::RunScript("/etc/rc.network", std::span<const char *const>(argv, static_cast<size_t>(n)), &code);
}

// Context for FilesWork, passed by pointer and kept on the stack of FilesChange.
struct Work {
    Change change;
    const KESTLINKAGGR *pReq, *pCur;
};

int FilesWork(const char *szDir, const void *pCtx)
{
    const Work *w = static_cast<const Work *>(pCtx);
    if (w->change == Change::Remove) return kbond::ConfDelFiles(szDir, w->pReq);
    // A change keeps the bond's own settings, whichever member comes first:
    // only the members it drops leave.
    int rc = w->change == Change::Modify ? kbond::ReleaseDropped(szDir, w->pCur, w->pReq) : 0;
    // Dropped members are released before the bond is written, and a failed release leaves the
    // bond's files unwritten.
    return rc == 0 ? kbond::ConfWriteFiles(szDir, w->pReq) : rc;
}

// The file change, one recorded change of every file of both records.
int FilesChange(Change change, const KESTLINKAGGR *pReq, const KESTLINKAGGR *pCur)
{
    kbond::Names names;
    // Both records are named, so members that only the old bond had are covered too.
    kbond::NamesAddBond(&names, pReq);
    kbond::NamesAddBond(&names, pCur);
    const Work w{change, pReq, pCur};
    return kbond::RecordedChange(names, FilesWork, &w);
}

}  // namespace

int KESTNetLinkAggrSet(KESTLINKAGGR *pAggr)
{
    // Removal needs no members in the request; any other mode needs at least two.
    if (!RequestValid(pAggr) || (pAggr->mode != 0 && pAggr->cSlave < 2)) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // Checked after RequestValid, which bounds cSlave for the loops.
    if (RequestRepeats(pAggr)) {
        KLIB_ERR(ERR_SLAVE_EXISTS);
        return -1;
    }
    // A change a kill cut short is settled first, whether the kernel shows
    // the bond or not, and whatever this request turns out to need.
    kbond::ChangeSettle();
    KESTLINKAGGR cur{};
    if (KESTNetLinkAggrGet(pAggr->szName, &cur) != 0) return -1;
    // Requested mode against current mode: 0 and 0 is nothing to do, 0 and 2 removes, 2 and 0
    // creates, 2 and 3 modifies.
    Change change = pAggr->mode == 0 ? (cur.mode == 0 ? Change::None : Change::Remove)
                    : cur.mode == 0  ? Change::Create
                                     : Change::Modify;
    if (change == Change::None || (change == Change::Modify && SameBond(*pAggr, cur))) return 0;
    if (change == Change::Remove) {
        // Removal works on the members the kernel reports, not on those the caller listed. The
        // caller's record is overwritten, and plugins, script and file work all see this list.
        pAggr->cSlave = cur.cSlave;
        std::memcpy(pAggr->szSlave, cur.szSlave, sizeof cur.szSlave);
    }
    KLIBPLUGINCOMMONDATA plugin{};
    bool plugins = change != Change::Modify;
    int kind = change == Change::Create ? 0 : 1;
    // A plugin failure is logged and the change goes on.
    if (plugins && (KLIBCPluginInit("net", "net/ifname_change", &plugin) != 0 ||
                    LinkAggrPluginArgsSet(&plugin, kind, pAggr, 0) != 0 || KLIBCPluginAction(4, &plugin) != 0))
        syslog(LOG_ERR, "%s:%d Fail to execute net plugin (PRE) [0x%04X %s:%d]", KLIB_SRC, __LINE__, KLIBCErrGet(),
               KLIBCErrGetFile(), KLIBCErrGetLine());
    // The stop runs while the old files are still in place, and the start below runs after they
    // were rewritten.
    RcNetwork("stop", pAggr);
    int rc = FilesChange(change, pAggr, &cur);
    // Runs even if the file change failed, so the network does not stay stopped.
    RcNetwork("start", pAggr);
    if (plugins) {
        // Skipped when the plugin data was not initialised. The result of the file change is
        // passed along, so plugins learn whether it worked.
        if (plugin.fInit &&
            (LinkAggrPluginArgsSet(&plugin, kind, pAggr, rc) != 0 || KLIBCPluginAction(5, &plugin) != 0))
            syslog(LOG_ERR, "%s:%d Fail to execute net plugin (POST) [0x%04X %s:%d]", KLIB_SRC, __LINE__,
                   KLIBCErrGet(), KLIBCErrGetFile(), KLIBCErrGetLine());
        KLIBCPluginExit(&plugin);
    }
    // Only the file change decides the result; plugin and script outcomes do not alter it.
    return rc;
}
