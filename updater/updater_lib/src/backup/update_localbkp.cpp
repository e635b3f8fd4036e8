#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "backup/backup_step.h"
#include "kest/backup.h"
#include "kest/conf.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/schedule.h"
#include "kest/share.h"
#include "kest/str.h"
#include "kest/szlist.h"
#include "kest/updt_backup.h"
#include "step/step_keys.h"
#include "step/step_log.h"

namespace {

constexpr size_t kShareListPerShare = 493;
constexpr const char kTaskName[] = "MyBackupSet";
constexpr const char kUsbBkpCmd[] = "/usr/kest/bin/kestusbbkp";

// The share list's buffer: maxshares x 493 bytes (in size_t), never more than
// the value needs; sized by the value alone when maxshares is absent, 0 or no
// positive number (a buffer of 0 bytes read nothing).
size_t LocalbkpShareListSize()
{
    int need = KLIBCFileGetKeyValue(SZF_KEST_INFO, "usbbkpshares", nullptr, 0, 0);
    size_t cbNeed = need > 0 ? size_t(need) : 1;
    char text[32] = "";
    if (KLIBCFileGetKeyValue(SZF_DEF_KESTINFO, "maxshares", text, sizeof text, 0) <= 0)
        return cbNeed;
    char *end = nullptr;
    long long max = strtoll(text, &end, 10);
    if (end == text || *end != '\0' || max <= 0)
        return cbNeed;
    if (uint64_t(max) > SIZE_MAX / kShareListPerShare)
        return cbNeed;
    size_t cb = size_t(max) * kShareListPerShare;
    return cb < cbNeed ? cb : cbNeed;
}

// The local unencrypted shares joined with ','; NULL when there are none.
char *LocalSharesJoined()
{
    KLIBSZLIST *pList = KLIBCSzListAlloc(512);
    if (pList == nullptr) {
        UPDT_STEP_ERR("Out of memory!! size=[512]");
        return nullptr;
    }
    char *joined = nullptr;
    size_t cb = 0;
    if (KESTShareEnum(&pList, KEST_SHARE_ENUM_LOCAL) < 0)
        UPDT_STEP_ERR("Fail to enum local shares!! kesterr=[0x%04X]", KLIBCErrGet());
    else if (KLIBStrJoin(pList->items, pList->nItem, ",", &joined, &cb) < 0)
        UPDT_STEP_ERR("KLIBStrJoin() failed!! kesterr=[0x%04X]", KLIBCErrGet());
    KLIBCSzListFree(pList);
    return joined;
}

bool ReadInfoValue(const char *szKey, char *szValue, int cbValue)
{
    if (KLIBCFileGetKeyValue(SZF_KEST_INFO, szKey, szValue, cbValue, 0) >= 0)
        return true;
    UPDT_STEP_ERR("KLIBCFileGetKeyValue() failed!! szFile=[%s], szKey=[%s], kesterr=[0x%04X]", SZF_KEST_INFO, szKey,
                  KLIBCErrGet());
    return false;
}

// The old schedule of the USB backup runs the new task instead.
void MoveUsbBkpSchedule()
{
    KESTSCHEDULE sched{};
    int found = KESTScheduleGet(kUsbBkpCmd, &sched);
    if (found < 0) {
        UPDT_STEP_ERR("Failed to get backup schedule. szCmd=[%s] errno=[0x%04X]", kUsbBkpCmd, KLIBCErrGet());
        return;
    }
    if (found == 0)
        return;
    snprintf(sched.szCmd, sizeof sched.szCmd, "%s%s\"%s\"", "/usr/kest/bin/kestlocalbkp", " -a ", kTaskName);
    if (KESTScheduleSet(&sched, 0) != 0)
        UPDT_STEP_ERR("KESTScheduleSet() failed!! szCmd=[%s], errno=[0x%04X]", sched.szCmd, KLIBCErrGet());
    if (KESTScheduleRemove(kUsbBkpCmd) != 0)
        UPDT_STEP_ERR("KESTScheduleRemove() failed!! szCmd=[%s], kesterr=[0x%04X]", kUsbBkpCmd, KLIBCErrGet());
}

constexpr const char *kUsbKeys[] = {"usbbkpshares", "usbbkpid", "usbbkpresult"};

void RemoveUsbKeys()
{
    // By key (a line of another key holding the name stays), under the settings lock.
    for (const char *key : kUsbKeys)
        if (updtstep::InfoKeyRemove(key) < 0)
            UPDT_STEP_ERR("File to remove the line [%s]!! szFile=[%s],  kesterr=[0x%04X]", key, SZF_KEST_INFO,
                          KLIBCErrGet());
}

// A task file holding this step's task was written by an earlier run, which
// may have been stopped before the USB keys went and the schedule moved: that
// is done now (0). -1 when nothing is left, or the task file is another's.
int FinishEarlierRun()
{
    char szType[16] = "";
    if (KLIBCFileGetSectionValue(SZF_LOCALBKP_CONF, kTaskName, "dest_type", szType, sizeof szType) != 0)
        return -1;
    bool keys = false;
    for (const char *key : kUsbKeys)
        keys = keys || KLIBCFileGetKeyValue(SZF_KEST_INFO, key, nullptr, 0, 0) > 0;
    KESTSCHEDULE sched{};
    bool schedule = KESTScheduleGet(kUsbBkpCmd, &sched) > 0;
    if (!keys && !schedule)
        return -1;
    RemoveUsbKeys();
    MoveUsbBkpSchedule();
    return 0;
}

int ConvertUsbBkp()
{
    struct stat st;
    if (lstat(SZF_LOCALBKP_CONF, &st) == 0)
        return FinishEarlierRun();
    size_t cbShares = LocalbkpShareListSize();
    char *shares = static_cast<char *>(calloc(1, cbShares));
    if (shares == nullptr) {
        UPDT_STEP_ERR("out of memory!! size=[%zu]", cbShares);
        return -1;
    }
    if (KLIBCFileGetKeyValue(SZF_KEST_INFO, "usbbkpshares", shares, int(cbShares), 0) < 0) {
        UPDT_STEP_ERR("KLIBCFileGetKeyValue() failed!! szFile=[%s], szKey=[%s], kesterr=[0x%04X]", SZF_KEST_INFO,
                      "usbbkpshares", KLIBCErrGet());
        free(shares);
        return -1;
    }
    char *joined = shares[0] == '\0' ? LocalSharesJoined() : nullptr;
    char folders[4095];
    bool fit = updtbkp::SharesToFolders(joined != nullptr ? joined : shares, folders, sizeof folders);
    KLIBCStrFree(joined);
    free(shares);
    if (!fit) {
        UPDT_STEP_ERR("Fail to convert bkp_shares to bkp_folders!! kesterr=[0x%04X]", KLIBCErrGet());
        return -1;
    }
    char id[28] = "", result[64] = "";
    if (!ReadInfoValue("usbbkpid", id, sizeof id) || !ReadInfoValue("usbbkpresult", result, sizeof result))
        return -1;
    char last[17] = "";
    int y, mo, d, h, mi, s;
    if (id[0] != '\0' && sscanf(id, "%04d%02d%02d%02d%02d%02d-", &y, &mo, &d, &h, &mi, &s) == 6)
        snprintf(last, sizeof last, "%04d/%02d/%02d %02d:%02d", y, mo, d, h, mi);

    KESTLOCALBKPCONF task{};
    task.iDestType = 3;  // USB backup
    task.szName = const_cast<char *>(kTaskName);
    task.szDestId = id;
    task.szDestShare = const_cast<char *>("usbbackup");
    task.szBkpFolders = folders;
    task.szLastBkpTime = last;
    task.szLastBkpResult = result;
    if (KESTLocalBkpConfSetOne(nullptr, &task) != 0) {
        UPDT_STEP_ERR("KESTLocalBkpConfSetOne() failed!! kesterr=[0x%04X]", KLIBCErrGet());
        return -1;
    }
    RemoveUsbKeys();
    MoveUsbBkpSchedule();
    return 0;
}

}  // namespace

int UpdateLocalbkp(void)
{
    int ret = ConvertUsbBkp();
    UPDT_STEP_ERR("%s, err=%d", __func__, ret);
    return ret;
}
