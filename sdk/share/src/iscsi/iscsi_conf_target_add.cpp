#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <syslog.h>

#include "iscsi_internal.h"
#include "kest/err.h"
#include "kestshare/iscsi_load.h"
#include "kestshare/iscsi_sections.h"

namespace {

const char *YesNo(int32_t f) { return f ? "yes" : "no"; }

// Every text is terminated inside its field and cannot add a line or a section.
bool TargetOk(const ISCSI_TARGET &t)
{
    return t.tid >= 1 && t.tid <= ISCSI_TID_MAX && t.auth_type >= ISCSI_AUTH_NONE &&
           t.auth_type <= ISCSI_AUTH_MUTUAL_CHAP && iscsi::TextOk(t.name, sizeof t.name) &&
           iscsi::IqnOk(t.iqn, sizeof t.iqn) && iscsi::TextOk(t.username, sizeof t.username) &&
           iscsi::TextOk(t.password, sizeof t.password) &&
           iscsi::TextOk(t.mutual_username, sizeof t.mutual_username) &&
           iscsi::TextOk(t.mutual_password, sizeof t.mutual_password);
}

void SectionName(const ISCSI_TARGET &t, char *szSection)
{
    snprintf(szSection, iscsi::kSectionName, "iSCSI_T%d", t.tid);
}

bool Pairs(const ISCSI_TARGET &t, KLIBSZHASH **pp)
{
    char tid[16], send[16], recv[16], sessions[16];
    snprintf(tid, sizeof tid, "%d", t.tid);
    snprintf(send, sizeof send, "%d", int(t.send_seg_bytes));
    snprintf(recv, sizeof recv, "%d", int(t.recv_seg_bytes));
    snprintf(sessions, sizeof sessions, "%d", int(t.max_sessions));
    const char *pairs[][2] = {
        {"tid", tid},
        {"name", t.name},
        {"iqn", t.iqn},
        {"enabled", YesNo(t.enabled)},
        {"authen", YesNo(t.auth_type != ISCSI_AUTH_NONE)},
        {"username", t.username},
        {"password", t.password},
        {"mutual", YesNo(t.auth_type == ISCSI_AUTH_MUTUAL_CHAP)},
        {"mutual_username", t.mutual_username},
        {"mutual_password", t.mutual_password},
        {"hdr_chksum", YesNo(t.hdr_chksum)},
        {"data_chksum", YesNo(t.data_chksum)},
        {"send_seg_bytes", send},
        {"recv_seg_bytes", recv},
        {"max_sessions", sessions},
        {"bkp_obj", t.bkp_obj == 1 ? "1" : "0"},
    };
    for (const auto &kv : pairs)
        if (KLIBCSzHashSetValue(pp, kv[0], kv[1]) < 0)
            return false;
    return true;
}

// The target file holds a target of this id: its section, or any section
// whose "tid" is the id (as the loaders find targets, whatever the section
// is spelt), read whole as each rewrite leaves it.
bool TargetPresent(const char *szSection, int tid)
{
    struct stat st;
    if (lstat(iscsi::kTargetFile.path, &st) != 0) return errno != ENOENT;
    KLIBSZHASH *hash = KLIBCSzHashAlloc(0);
    const int n = hash != nullptr ? KLIBCFileGetSection(iscsi::kTargetFile.path, szSection, &hash) : -1;
    KLIBCSzHashFree(hash);
    // Unreadable: taken as present, so that nothing of a target is removed on a guess.
    if (n != 0) return true;
    ISCSI_CONF conf = {};
    iscsi::ListInit(&conf.targets);
    iscsi::ListInit(&conf.luns);
    iscsi::ListInit(&conf.mappings);
    ISCSI_CONF_QUERY q = {};
    q.query = ISCSI_Q_TID;
    q.tid = tid;
    const int found = iscsi::LoadTargetsFrom(iscsi::kTargetFile.path, q, &conf);
    KESTISCSIConfFree(&conf);
    return found != 0;
}

} // namespace

int KESTISCSIConfTargetAdd(const ISCSI_TARGET *pTarget)
{
    if (pTarget == nullptr || !TargetOk(*pTarget)) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    char section[iscsi::kSectionName];
    SectionName(*pTarget, section);
    // A new target of an id starts without ACLs: whatever ACL sections of the
    // id stand were an earlier target's, whose removal was killed between its
    // two files and never called again (no target of the id is its record).
    if (!TargetPresent(section, pTarget->tid) && ISCSIConfTargetAclsRemove(pTarget->tid) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to remove the ACLs an earlier target %d left", KLIB_SRC, __LINE__,
               pTarget->tid);
        return -1;
    }
    return iscsi::PutSection(KLIB_SRC, iscsi::kTargetFile, section,
                             [&](KLIBSZHASH **pp) { return Pairs(*pTarget, pp); });
}

int iscsi::TargetSection(const ISCSI_TARGET &t, char *szSection, KLIBSZHASH **ppHash)
{
    if (!TargetOk(t))
        return 0;
    SectionName(t, szSection);
    KLIBCSzHashClear(*ppHash);
    return Pairs(t, ppHash) ? 1 : -1;
}
