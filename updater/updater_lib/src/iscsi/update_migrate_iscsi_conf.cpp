#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>
#include <vector>

#include "kest/conf.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/iscsi.h"
#include "kest/szhash.h"
#include "kest/szlist.h"
#include "kest/updt_iscsi.h"
#include "step/step_log.h"

namespace {

const char kOld[] = UPDT_ISCSI_OLD_CONF;
// The default ACL entry of every migrated target: the maker's naming
// authority with the unique part "default.acl".
const char kDefaultAcl[] = "iqn.2000-01.com.kest:default.acl";
const int kDefaultAclAuthority = 3;
// The credential fields hold 63 characters; a longer one is not cut.
const size_t kCredMax = 63;

const char *const kRequired[] = {"tid",          "name",         "enabled",       "rootpath",     "bytes",
                                 "authen",       "username",     "password",      "mutual",       "mutual_username",
                                 "mutual_password", "hdr_chksum", "data_chksum", "send_seg_bytes", "recv_seg_bytes"};

struct Run {
    KLIBSZHASH *hash = nullptr;
    int maxTargets = 0;
    int nameIndex = 1;  // runs across the whole run
    bool failed = false;
    std::vector<int> tids;  // targets this run added (and keeps)
};

// Removes what a section added, each failure logged.
void RollBack(int tid, bool acl, bool lun)
{
    if (KESTISCSIConfTargetRemove(&tid) != 0)
        UPDT_STEP_ERR("Failed to RollBack target tid:%d", tid);
    if (acl && KESTISCSIConfAclRemove(tid, kDefaultAcl) != 0)
        UPDT_STEP_ERR("Failed to RollBack acl of target tid:%d", tid);
    if (lun && KESTISCSIConfLunRemove(&tid) != 0)
        UPDT_STEP_ERR("Failed to RollBack lun lid:%d", tid);
}

// A file this run created that holds no section now goes again.
void RemoveIfCreatedEmpty(const char *szPath, bool existed)
{
    if (existed || KLIBCFileIsRegular(szPath) != 1)
        return;
    KLIBSZLIST *pList = KLIBCSzListAlloc(1024);
    if (pList != nullptr && KLIBCFileEnumSection(szPath, &pList) == 0)
        unlink(szPath);
    KLIBCSzListFree(pList);
}

// Target names ran out: every target, ACL entry and LUN this run added goes,
// and the files it created, so the next run finds an unmigrated unit.
void RollBackRun(const Run &run, bool lunExisted, bool aclExisted)
{
    for (int tid : run.tids)
        RollBack(tid, true, true);
    unlink(ISCSI_TARGET_CONF);
    unlink(ISCSI_MAPPING_CONF);
    RemoveIfCreatedEmpty(ISCSI_LUN_CONF, lunExisted);
    RemoveIfCreatedEmpty(ISCSI_ACL_CONF, aclExisted);
}

bool Yes(const char *sz) { return strcmp(sz, "yes") == 0; }

// Copies a text cut to the field.
template <size_t N>
void Put(char (&field)[N], const char *sz)
{
    snprintf(field, N, "%s", sz);
}

// The next free "Target-%d": 1 taken into szName, 0 skip the section, -1
// names ran out.
int NextName(Run &run, const char *szIqn, char *szName, size_t cbName)
{
    for (;; ++run.nameIndex) {
        if (run.nameIndex > run.maxTargets) {
            UPDT_STEP_ERR("Failed to generate Target Name for %s in %s, targetNameIndex:%d exceed max_targets:%d",
                          szIqn, kOld, run.nameIndex, run.maxTargets);
            return -1;
        }
        snprintf(szName, cbName, "Target-%d", run.nameIndex);
        int taken = KESTISCSIIsTargetNameExist(szName);
        if (taken < 0) {
            UPDT_STEP_ERR("Failed to Check target Name:%s Exist or Not", szName);
            return 0;
        }
        if (taken == 0)
            return 1;
    }
}

// One old section into a target, its LUN, mapping and default ACL entry: 0
// done or skipped, -1 names ran out.
int MigrateSection(Run &run, const char *szSection, int index)
{
    KLIBCSzHashClear(run.hash);
    if (KLIBCFileGetSection(kOld, szSection, &run.hash) <= 0) {
        UPDT_STEP_ERR("Failed to get section '%s' of %s, errno=0X%X", szSection, kOld, KLIBCErrGet());
        return 0;
    }
    const KLIBSZHASH *h = run.hash;
    for (size_t k = 0; k < sizeof kRequired / sizeof *kRequired; ++k) {
        if (KLIBCSzHashGetValue(h, kRequired[k]) == nullptr) {
            UPDT_STEP_ERR("Failed to get %s in %s, the %d section %d item is NULL, errno=0X%X", kRequired[k], kOld,
                          index, int(k), KLIBCErrGet());
            return 0;
        }
    }
    auto get = [h](const char *szKey) { return KLIBCSzHashGetValue(h, szKey); };
    auto opt = [h](const char *szKey, const char *szDefault) {
        const char *sz = KLIBCSzHashGetValue(h, szKey);
        return sz != nullptr ? sz : szDefault;
    };
    int tid = atoi(get("tid"));
    bool seen = false;
    for (int t : run.tids)
        seen = seen || t == tid;
    // A tid used twice would replace the first target and its LUN.
    if (tid < 1 || tid > ISCSI_TID_MAX || seen) {
        UPDT_STEP_ERR("Failed, In-Valid tid %d, for %s in %s", tid, szSection, kOld);
        return 0;
    }
    ISCSI_TARGET target{};
    ISCSI_LUN lun{};
    int named = NextName(run, get("name"), target.name, sizeof target.name);
    if (named <= 0)
        return named;

    target.tid = tid;
    target.enabled = strcasecmp(get("enabled"), "yes") == 0;
    target.hdr_chksum = Yes(get("hdr_chksum"));
    target.data_chksum = Yes(get("data_chksum"));
    Put(target.iqn, get("name"));
    target.recv_seg_bytes = uint32_t(strtoul(get("recv_seg_bytes"), nullptr, 10));
    target.send_seg_bytes = uint32_t(strtoul(get("send_seg_bytes"), nullptr, 10));
    target.max_sessions = uint32_t(strtoul(opt("max_sessions", "1"), nullptr, 10));
    if (strcasecmp(get("authen"), "no") != 0) {
        target.auth_type = strcasecmp(get("mutual"), "no") == 0 ? ISCSI_AUTH_CHAP : ISCSI_AUTH_MUTUAL_CHAP;
        const char *creds[] = {get("username"), get("password"), get("mutual_username"), get("mutual_password")};
        for (int c = 0; c < (target.auth_type == ISCSI_AUTH_CHAP ? 2 : 4); ++c) {
            if (strlen(creds[c]) > kCredMax) {
                // Cut, the secret would change and the initiator could no longer log in.
                UPDT_STEP_ERR("Failed, CHAP credential longer than %d characters for %s in %s", int(kCredMax),
                              szSection, kOld);
                run.failed = true;
                return 0;
            }
        }
        Put(target.username, creds[0]);
        Put(target.password, creds[1]);
        if (target.auth_type == ISCSI_AUTH_MUTUAL_CHAP) {
            Put(target.mutual_username, creds[2]);
            Put(target.mutual_password, creds[3]);
        }
    }
    lun.lid = tid;
    lun.pre_alloc = Yes(opt("pre_alloc", "no"));
    lun.bytes = strtoull(get("bytes"), nullptr, 10);
    Put(lun.name, get("name"));
    Put(lun.rootpath, get("rootpath"));
    if (lun.rootpath[0] == '\0' || strncmp(lun.rootpath, "/dev", 4) == 0) {
        lun.dev_type = ISCSI_DEV_BLOCK;
    } else if (strncmp(lun.rootpath, "/volume", 7) == 0) {
        lun.dev_type = ISCSI_DEV_FILE;
    } else {
        UPDT_STEP_ERR("unknown device type: [%s]", lun.rootpath);
        return 0;
    }
    int mapped = atoi(opt("lun", "0"));

    if (KESTISCSIConfTargetAdd(&target) != 0) {
        UPDT_STEP_ERR("Failed to Update target tid:%d, iqn:%s", tid, target.iqn);
        run.failed = true;
        return 0;
    }
    if (KESTISCSIConfAclAdd(tid, kDefaultAcl, kDefaultAclAuthority) != 0) {
        UPDT_STEP_ERR("Failed to Update acl of target tid:%d", tid);
        RollBack(tid, false, false);
        run.failed = true;
        return 0;
    }
    if (KESTISCSIConfLunAdd(&lun) != 0) {
        UPDT_STEP_ERR("Failed to Update lun lid:%d name:%s", tid, lun.name);
        RollBack(tid, true, false);
        run.failed = true;
        return 0;
    }
    if (KESTISCSIConfMappingAdd(tid, tid, mapped) != 0) {
        UPDT_STEP_ERR("Failed to Update mapping lun lid:%d to target tid:%d as mapped_lun:%d", tid, tid, mapped);
        RollBack(tid, true, true);
        run.failed = true;
        return 0;
    }
    run.tids.push_back(tid);
    return 0;
}

int Migrate()
{
    if (KLIBCFileIsRegular(kOld) != 1 || KLIBCFileIsRegular(ISCSI_TARGET_CONF) == 1 ||
        KLIBCFileIsRegular(ISCSI_MAPPING_CONF) == 1)
        return -1;
    KLIBSZLIST *pList = KLIBCSzListAlloc(1024);
    if (pList == nullptr) {
        UPDT_STEP_ERR("Failed to KLIBCSzListAlloc, errno=0X%X", KLIBCErrGet());
        return -1;
    }
    Run run;
    int ret = 0;
    if (KLIBCFileEnumSection(kOld, &pList) < 0) {
        UPDT_STEP_ERR("Failed to KLIBCFileEnumSection %s, errno=0X%X", kOld, KLIBCErrGet());
        ret = -1;
    } else if ((run.hash = KLIBCSzHashAlloc(1024)) == nullptr) {
        UPDT_STEP_ERR("Failed to KLIBCSzListAlloc, errno=0X%X", KLIBCErrGet());
        ret = -1;
    }
    char szMax[32] = "";
    if (ret == 0 && KLIBCFileGetKeyValue(SZF_KEST_INFO, "max_iscsitrgs", szMax, sizeof szMax, 0) < 0) {
        UPDT_STEP_ERR("Failed to get max_iscsitrgs from %s", SZF_KEST_INFO);
        ret = -1;
    }
    if (ret == 0) {
        char *end = nullptr;
        long max = strtol(szMax, &end, 10);
        if (szMax[0] < '0' || szMax[0] > '9' || *end != '\0' || max <= 0 || max > INT_MAX) {
            UPDT_STEP_ERR("INVALID VALUE max_iscsitrgs:%d", atoi(szMax));
            ret = -1;
        }
        run.maxTargets = int(max);
    }
    const bool lunExisted = KLIBCFileIsRegular(ISCSI_LUN_CONF) == 1;
    const bool aclExisted = KLIBCFileIsRegular(ISCSI_ACL_CONF) == 1;
    for (int i = 0; ret == 0 && i < pList->nItem; ++i) {
        if (MigrateSection(run, KLIBCSzListGet(pList, i), i) < 0) {
            RollBackRun(run, lunExisted, aclExisted);
            ret = -1;
        }
    }
    if (ret == 0 && !run.failed && rename(kOld, UPDT_ISCSI_OLD_CONF_BAK) != 0)
        UPDT_STEP_ERR("Failed to Re-Name %s to %s", kOld, UPDT_ISCSI_OLD_CONF_BAK);
    KLIBCSzListFree(pList);
    KLIBCSzHashFree(run.hash);
    return ret;
}

}  // namespace

int UpdateMigrateISCSIConf(void)
{
    int err = Migrate();
    UPDT_STEP_ERR("%s, err=%d", __func__, err);
    return err;
}
