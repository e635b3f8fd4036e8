#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <strings.h>
#include <unistd.h>
#include <vector>

#include "kest/byteorder.h"
#include "kest/disk.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/net.h"
#include "kest/plat_syscall.h"
#include "kest/proc.h"
#include "kest/updt.h"
#include "kest/updt_boot.h"
#include "kest/updt_check.h"
#include "kest/updt_copy.h"
#include "kest/updt_flash.h"
#include "kest/updt_main.h"
#include "kestcore/tmp_dir.h"
#include "kestupdt/walk_internal.h"
#include "updt_baseline_internal.h"
#include "updt_check_internal.h"
#include "updt_flash_internal.h"
#include "updt_unfinished_internal.h"

const char *const gUpdateMsgKeys[UPDT_MSG_KEY_COUNT] = {
    "upgrade_success",      "error_dirop",          "error_dirop",          "error_dirop",
    "error_bootmediaop",    "error_bootmediaop",    "error_read_ver",       "error_read_patch_ver",
    "error_read_mod",       "error_read_patch_mod", "error_version",        "error_model",
    "error_company",        "error_patch",          "error_update_unknown", "error_update_unknown",
    "error_update_unknown", "error_update_unknown", "error_update_unknown", "error_update_unknown",
    "error_update_unknown", "error_update_unknown", "error_update_unknown", "error_memory",
    "error_reboot",         "error_ha_remote",      "error_patch",
};

namespace {

const char kRebootMsg[] = "Please reboot the system and upgrade immediately.";
const char kRoot[] = "/tmpRoot";
const char kBootScript[] = "uboot_do_upd.sh";

enum class Layout { kDiskBoot, kQuorin, kOther };

// What one run of main holds besides the shared context.
struct Run {
    Layout layout = Layout::kOther;
    int cwdFd = -1;
    UPDTPATCHVER patch = {};
    std::string why;  // what failed, for the line at the shell; "" gives the code's reason
};

// The help text (-h, on standard output) or, after an unknown option, the
// usage lines alone on standard error.
void PrintUsage(FILE *pOut, bool fHelp)
{
    if (fHelp) {
        fputs("updater installs a system update on this unit: it checks the update against the installed system,\n"
              "writes the new boot images, stages the system archive and packages, and upgrades the configuration.\n"
              "The event of -c is one of before_network_start, before_space_assemble, before_holvid_start,\n"
              "before_service_start or all (the steps of every event).\n",
              pOut);
    }
    fputs("updater [-h] [[-g][-v vol][-x]] [[-c before_network_start|before_service_start][-p version file]] [-d vol]\n"
          " -g: for group update\n"
          " -c: Do configuration upgrade\n"
          " -p: version file path for '-c' option \n"
          " -v: specify an avaible volume for upgrade task.\n"
          " -x: decompress hda1.tgz to KestUpgrade.tar, default to mv hda1.tgz to KestUpgrade.tar.gz\n"
          " -d: specify an upd@ter path and check version of system on disk.\n",
          pOut);
    fflush(pOut);
}

// Why a code ends a run, as one line for whoever ran the program at a shell
// (the progress file, the update log and syslog say the rest).
const char *Reason(int code)
{
    static const char *const kReasons[UPDT_MSG_KEY_COUNT] = {
        "done",
        "the current folder cannot be opened",
        "the starting folder cannot be entered again",
        "the update folder cannot be entered",
        "the boot media cannot be used",
        "the system partition cannot be mounted at /tmpRoot",
        "the installed VERSION file is unreadable or invalid",
        "the update's VERSION file is missing, empty, unreadable or invalid",
        "the installed unit's unique is unreadable",
        "the update's unique is unreadable",
        "the update's build is not newer than the installed one",
        "the update is for another model",
        "the update is for another unit (unique differs)",
        "the major version of the system or the update is 1 or less",
        "unknown failure",
        "the boot images or flash partitions could not be backed up",
        "not enough room on the system partition, a volume or the boot partition",
        "unknown failure",
        "the flash's FIS directory cannot be read, or the flash needs recovery (see the update log)",
        "the update's images could not be planned onto the flash or the boot partition",
        "writing the flash or the boot images failed",
        "the boot partition could not be unlocked, or its images failed verification",
        "unknown failure",
        "the flash driver's buffer could not be reserved or released: reboot and update again",
        "the unit must be rebooted",
        "the remote unit failed",
        "hda1.tgz could not be moved or decompressed",
    };
    return code >= 0 && code < UPDT_MSG_KEY_COUNT ? kReasons[code] : "unknown failure";
}

// The code is shown as the shell sees the exit status: -1 is 255.
void SayWhy(const char *szStep, int code, const char *szReason)
{
    fprintf(stderr, "updater: %s failed (code %d): %s\n", szStep, code & 0xff, szReason);
    fflush(stderr);
}

// Copies an option's value whole, or refuses it: a cut value would name another thing.
bool TakeValue(char opt, const char *szValue, char *szField, size_t cbField)
{
    if (strlen(szValue) >= cbField) {
        syslog(LOG_ERR, "%s:%d updater: value of option [%c] is too long", KLIB_SRC, __LINE__, opt);
        std::string why = std::string("the value of option -") + opt + " is too long";
        SayWhy("options", -1, why.c_str());
        return false;
    }
    strcpy(szField, szValue);
    return true;
}

// The option getopt refused, as it was written: "--bogus" is refused at its '-'.
std::string UnknownOption(int argc, char *argv[])
{
    if (optopt == '-')
        for (int i = 1; i < argc; ++i)
            if (strncmp(argv[i], "--", 2) == 0 && argv[i][2] != '\0')
                return std::string("unknown option '") + argv[i] + "'";
    return std::string("unknown option '-") + char(optopt) + "'";
}

int CheckOnDisk(const char *szDir)
{
    if (!gUpdt.fNetInstall) {
        syslog(LOG_ERR, "%s:%d Bad parameters: is network install: %d", KLIB_SRC, __LINE__, 0);
        return -1;
    }
    int code = UPDT_OK;
    if (!updt_check::MountSystemPartition(nullptr)) {
        syslog(LOG_ERR, "%s:%d fail to mount root partition at %s", KLIB_SRC, __LINE__, kRoot);
        code = UPDT_ERR_MOUNT_ROOT;
    } else {
        UPDTSYSVER sys = {};
        UPDTPATCHVER patch = {};
        int err = 0;
        if (ReadSystemVersion(kRoot, &sys, &err) != 0)
            code = UPDT_OK;  // a disk without a readable system takes any update
        else if (ReadPatchVersion(szDir, &patch, &err) != 0)
            code = err;
        else if (CheckVersion(&sys, &patch, 1, 1, &err) != 0)
            code = err;
    }
    UPDTUmount(kRoot);
    return code;
}

void ChooseLayout(Run &run, int usbBoot)
{
    if (usbBoot == 1) {
        run.layout = Layout::kDiskBoot;
        UPDTContextSetLayout(gPatchInfoZem40, 3, nullptr, nullptr);
        syslog(LOG_ERR, "%s:%d Using ZEM 4.0 Layout", KLIB_SRC, __LINE__);
    } else if (KESTIsQuorinModel() == 1) {
        run.layout = Layout::kQuorin;
        UPDTContextSetLayout(gPatchInfoQuorin, 6, gDevMapQuorin, "/dev/mtd5");
        syslog(LOG_ERR, "%s:%d This is quorin, gszDevMtdPartition=[%s]", KLIB_SRC, __LINE__,
               gUpdt.szDevMtdPartition);
    } else {
        run.layout = Layout::kOther;
        UPDTContextSetLayout(gPatchInfoNotQuorin, 8, gDevMapNotQuorin, "/dev/mtd7");
        syslog(LOG_ERR, "%s:%d This is not quorin, gszDevMtdPartition=[%s]", KLIB_SRC, __LINE__,
               gUpdt.szDevMtdPartition);
    }
}

void FailureReport(int code, char letter, const std::string &why = "")
{
    char text[64];
    snprintf(text, sizeof text, "Failed to accomplish the update! (errno = %d)", code);
    syslog(LOG_ERR, "%s:%d %s", KLIB_SRC, __LINE__, text);
    UPDTLog(text);
    UPDTSetProgress(letter, -code);
    const std::string reason = !why.empty() ? why : Reason(code);
    SayWhy(letter == 'A' ? "analysis" : letter == 'P' ? "patch" : letter == 'C' ? "copy" : "result", code,
           reason.c_str());
}

int Finish(Run &run, int code, char letter)
{
    const int asked = code;
    if (gUpdt.fFlashBufferAsked && KPlatFlashBufferReserve(0) != 0) {
        int err = errno;
        syslog(LOG_ERR, "%s:%d fail to malloc mtd driver buffer, error = %d, %s", KLIB_SRC, __LINE__, err,
               strerror(err));
        if (err != ENOSYS) {
            UPDTSetMessage(UPDT_EXTRAMSG_KEY, kRebootMsg);
            code = UPDT_ERR_MEMORY;
        }
    }
    if (gUpdt.fMtuChanged) {
        if (KESTNetSetMTUValue(gUpdt.szSavedMtu, "eth0") == 0)
            syslog(LOG_ERR, "%s:%d Change MTU Value of eth0 to %s.", KLIB_SRC, __LINE__, gUpdt.szSavedMtu);
        else
            syslog(LOG_ERR, "%s:%d failed to change MTU Value of eth0 to %s.", KLIB_SRC, __LINE__,
                   gUpdt.szSavedMtu);
    }
    free(gUpdt.pFis);
    gUpdt.pFis = nullptr;
    gUpdt.nFis = 0;
    if (fchdir(run.cwdFd) != 0)
        code = UPDT_ERR_RESTORE_CWD;
    close(run.cwdFd);
    run.cwdFd = -1;
    // A code changed here has its own reason, not the failed step's.
    if (code != asked)
        run.why.clear();
    else if (run.why.empty())
        run.why = updt_check::TakeFault(code);
    if (code != UPDT_OK)
        FailureReport(code, letter, run.why);
    else
        UPDTSetProgress(letter, 0);
    return code;
}

// Removes this run's flash backup (none is harmful: rm -rf of nothing is fine).
// The unfinished-run mark goes first: a mark without its backup would stop
// every later run.
void RemoveBackup()
{
    if (!updt_baseline::Clear()) {
        syslog(LOG_ERR, "%s:%d fail to remove %s, errno = %d", KLIB_SRC, __LINE__,
               updt_baseline::MarkPath().c_str(), errno);
        return;
    }
    const std::string path = updt_baseline::Dir();
    int status = KLIBCProcExec("/bin/rm", "-rf", path.c_str(), nullptr, nullptr);
    if (status != 0)
        syslog(LOG_ERR, "%s:%d fail to remove %s [%d]", KLIB_SRC, __LINE__, path.c_str(), status);
}

int RollBack(Run &run, int code, char letter)
{
    // The failure's cause, before the rollback's own failures can hide it.
    if (run.why.empty())
        run.why = updt_check::TakeFault(code);
    // Without a rollback, a resumed run leaves the flash as it was written:
    // the backup stays the only copy of the original partitions.
    bool ok = !(gUpdt.fGroupUpdate && gUpdt.fResumed);
    if (!gUpdt.fGroupUpdate) {
        if (run.layout == Layout::kDiskBoot) {
            // The flash rollback cannot serve this layout: put the boot partition back instead.
            if (code == UPDT_ERR_MOVE_HDA1 && KESTBootUnlock() != 0)
                ok = false;
            else {
                ok = KESTBootRestoreImages() == 0;
                KESTBootLock();
            }
        } else if (UPDTRollBack(gUpdt.pFis, gUpdt.nFis) < 0) {
            syslog(LOG_ERR, "%s:%d UPDTRollBack() fail", KLIB_SRC, __LINE__);
            ok = false;
        }
    } else if (updt_baseline::MarkFound() && UPDTRestoreBaseline() != 0) {
        // A group update's held data goes only once every partition it moved
        // reads back whole; else it stays for the next run.
        syslog(LOG_ERR, "%s:%d fail to put the held data of the moved partitions back", KLIB_SRC, __LINE__);
        ok = false;
    }
    if (ok) {
        RemoveBackup();
    } else {
        const std::string kept = run.layout == Layout::kDiskBoot
                                     ? std::string(gUpdt.szUpdateDir) + "/" UPDT_BOOT_BACKUP_DIR
                                     : updt_baseline::Dir();
        syslog(LOG_ERR, "%s:%d rollback failed, the saved partitions stay in %s", KLIB_SRC, __LINE__, kept.c_str());
    }
    return Finish(run, code, letter);
}

// Why the analysis refused the update: the system's reason for a file that
// could not be read, else the code's own message key (a refusal by the rules
// has no errno, and one left from an earlier call would name another cause).
const char *AnalysisCause(int code)
{
    const int err = errno;
    const bool readFailure = code == UPDT_ERR_MOUNT_ROOT || code == UPDT_ERR_READ_VER ||
                             code == UPDT_ERR_READ_PATCH_VER || code == UPDT_ERR_READ_MOD ||
                             code == UPDT_ERR_READ_PATCH_MOD || code == UPDT_ERR_INIT_PATCH;
    if (readFailure && err != 0)
        return strerror(err);
    return code >= 0 && code < UPDT_MSG_KEY_COUNT ? gUpdateMsgKeys[code] : "error_update_unknown";
}

// The update directory: where the program was started from, or upd@te on the volume.
bool EnterUpdateDir(const char *szArgv0, std::string *pWhy)
{
    std::string dir;
    const char *slash = szArgv0 != nullptr ? strrchr(szArgv0, '/') : nullptr;
    if (slash == nullptr)
        dir = std::string(gUpdt.szVolume) + "/upd@te";
    else
        dir.assign(szArgv0, slash == szArgv0 ? 1 : size_t(slash - szArgv0));
    if (dir.size() >= sizeof gUpdt.szUpdateDir || chdir(dir.c_str()) != 0 ||
        getcwd(gUpdt.szUpdateDir, sizeof gUpdt.szUpdateDir) == nullptr) {
        int err = dir.size() >= sizeof gUpdt.szUpdateDir ? ENAMETOOLONG : errno;
        syslog(LOG_ERR, "%s:%d fail to chdir, errno = %d, %s", KLIB_SRC, __LINE__, err, strerror(err));
        *pWhy = updt_check::WithErrno("the update folder " + dir + " cannot be entered", err);
        return false;
    }
    return true;
}

void ForceMtu1500()
{
    if (KLIBCFileCheckKeyValue("/etc.defaults/kestinfo.conf", "supportMTU", "yes", 1) != 1)
        return;
    char mtu[16] = "";
    if (KLIBCFileGetKeyValue("/etc/kestinfo.conf", "eth0_mtu", mtu, sizeof mtu, 0) <= 0) {
        syslog(LOG_ERR, "%s:%d Failed to get MTU Value (eth0_mtu in /etc/kestinfo.conf. KEST_ERR=[0x%04X %s:%d]",
               KLIB_SRC, __LINE__, KLIBCErrGet(), KLIBCErrGetFile(), KLIBCErrGetLine());
        return;
    }
    if (strcmp(mtu, "1500") == 0)
        return;
    // The setter stores the key even when it fails, so the old value goes back in every case.
    strcpy(gUpdt.szSavedMtu, mtu);
    gUpdt.fMtuChanged = 1;
    if (KESTNetSetMTUValue("1500", "eth0") != 0)
        syslog(LOG_ERR, "%s:%d Failed to ifconfig MTU Value(1500) of eth0. KEST_ERR=[0x%04X %s:%d]", KLIB_SRC,
               __LINE__, KLIBCErrGet(), KLIBCErrGetFile(), KLIBCErrGetLine());
    else
        syslog(LOG_ERR, "%s:%d Change MTU Value of eth0 to 1500.", KLIB_SRC, __LINE__);
}

// The boot loader's own update script, when the update carries one.
bool RunBootLoaderScript()
{
    if (access(kBootScript, F_OK) != 0) {
        syslog(LOG_ERR, "%s:%d %s(%d):No %s, skip bootloader update", KLIB_SRC, __LINE__,
               "KESTRedBootUpdCheckAndApply", __LINE__, kBootScript);
        return true;
    }
    if (system("/bin/sh uboot_do_upd.sh") < 0) {
        syslog(LOG_ERR, "%s:%d %s(%d):Execute %s Error", KLIB_SRC, __LINE__, "KESTRedBootUpdCheckAndApply",
               __LINE__, kBootScript);
        syslog(LOG_ERR, "%s:%d fail to check if the uboot update is needed", KLIB_SRC, __LINE__);
        return false;
    }
    return true;
}

// 0 when the images are in place; else the run's end (already finished).
int InstallDiskBoot(Run &run, int *pEnd)
{
    if (KESTBootUnlock() != 0) {
        syslog(LOG_ERR, "%s:%d fail to unlock boot partition", KLIB_SRC, __LINE__);
        *pEnd = Finish(run, UPDT_ERR_BOOT_PART, 'P');
        return -1;
    }
    auto fail = [&](const char *szText, int code) {
        syslog(LOG_ERR, szText, KLIB_SRC, __LINE__);
        KESTBootLock();
        *pEnd = Finish(run, code, 'P');
        return -1;
    };
    UPDTSetProgress('P', 10);
    if (KESTBootInitPatch() != 0)
        return fail("%s:%d fail to initialize patch info", UPDT_ERR_INIT_PATCH);
    UPDTSetProgress('P', 20);
    if (KESTBootCheckSpace() != 0)
        return fail("%s:%d not enough size for upgrade", UPDT_ERR_NO_SPACE);
    UPDTSetProgress('P', 30);
    if (!gUpdt.fGroupUpdate && KESTBootBackupImages() != 0)
        return fail("%s:%d failed to backup images", UPDT_ERR_BACKUP);
    UPDTSetProgress('P', 40);
    if (KESTBootInstallImages(gUpdt.fRestoreOnly) != 0) {
        syslog(LOG_ERR, "%s:%d failed to install images", KLIB_SRC, __LINE__);
        KESTBootRestoreImages();
        KESTBootLock();
        *pEnd = Finish(run, UPDT_ERR_INSTALL, 'P');
        return -1;
    }
    UPDTSetProgress('P', 60);
    if (!gUpdt.fGroupUpdate && !gUpdt.fRestoreOnly && KESTBootVerifyPatch() != 0) {
        syslog(LOG_ERR, "%s:%d failed to verify images", KLIB_SRC, __LINE__);
        // The rollback restores while the partition is still open, then locks it.
        *pEnd = RollBack(run, UPDT_ERR_BOOT_PART, 'P');
        return -1;
    }
    UPDTSetProgress('P', 70);
    KESTBootLock();
    UPDTSetProgress('P', 80);
    UPDTSetProgress('P', 100);
    return 0;
}

// Every partition of the saved FIS directory has its whole backup.
bool BackupWhole(int count)
{
    for (int i = 0; i < count; ++i) {
        UPDTFISENTRY e;
        UPDTFisDecode(FisEntryAt(gUpdt.pFis, i), &e);
        struct stat st;
        if (lstat(BackupPath(e.name).c_str(), &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) != e.size) {
            syslog(LOG_ERR, "%s:%d the saved partition [%s] is missing or cut", KLIB_SRC, __LINE__, e.name);
            updt_check::SetFault(UPDT_ERR_BACKUP, "the saved partition " + BackupPath(e.name) + " is missing or cut");
            return false;
        }
    }
    return true;
}

// A killed run without a baseline to finish it (a group update, or one whose
// baseline is gone) left entries marked: the unit cannot boot from them, and
// only an install that writes them again mends it. This run takes them over
// when it carries an image for each of them: each marked entry keeps the
// flash that no unmarked entry covers (free room for the plan), and the rest
// of the directory must hold as the layout check wants it. The entries
// changed in memory only; the marked ones in *pMarked. false when it cannot.
bool PlanTakeover(int count, std::vector<int> *pMarked)
{
    std::vector<UPDTFISENTRY> e(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        UPDTFisDecode(FisEntryAt(gUpdt.pFis, i), &e[size_t(i)]);
        if (e[size_t(i)].data_length == kFlashEntryMarked)
            pMarked->push_back(i);
    }
    if (pMarked->empty())
        return false;
    for (int m : *pMarked) {
        UPDTFISENTRY &me = e[size_t(m)];
        const UPDTPATCHINFO *row = nullptr;
        for (int r = 0; r < gUpdt.patchCount; ++r)
            if (gUpdt.patchInfo[r].part != nullptr && strcasecmp(gUpdt.patchInfo[r].part, me.name) == 0)
                row = &gUpdt.patchInfo[r];
        struct stat st;
        if (row == nullptr || row->file == nullptr || lstat(UpdatePath(row->file).c_str(), &st) != 0 ||
            !S_ISREG(st.st_mode) || st.st_size == 0) {
            syslog(LOG_ERR, "%s:%d [%s] is marked and the update has no image of it", KLIB_SRC, __LINE__, me.name);
            return false;
        }
        // What unmarked entries cover is theirs: cut from either end.
        uint64_t lo = me.flash_base, hi = lo + me.size;
        for (bool cut = true; cut && lo < hi;) {
            cut = false;
            for (const UPDTFISENTRY &u : e) {
                const uint64_t a = u.flash_base, b = a + u.size;
                if (u.data_length == kFlashEntryMarked || u.size == 0 || b <= lo || hi <= a)
                    continue;
                if (a <= lo)
                    lo = b;
                else if (b >= hi)
                    hi = a;
                else
                    return false;
                cut = true;
            }
        }
        if (lo >= hi) {
            syslog(LOG_ERR, "%s:%d no room is left for the marked [%s]", KLIB_SRC, __LINE__, me.name);
            return false;
        }
        me.flash_base = uint32_t(lo);
        me.size = uint32_t(hi - lo);
        unsigned char *raw = static_cast<unsigned char *>(gUpdt.pFis) + size_t(m) * UPDT_FIS_ENTRY_SIZE;
        store_be32(raw + 16, me.flash_base);
        store_be32(raw + 24, me.size);
    }
    if (!FlashEntriesApart(gUpdt.pFis, count, "updater"))
        return false;
    for (const UPDTFISENTRY &u : e) {
        if (u.data_length == kFlashEntryMarked)
            continue;
        const char *dev = nullptr;
        for (const UPDTDEVMAP *m = gUpdt.pDevMap; m != nullptr && m->part != nullptr && dev == nullptr; ++m)
            if (strcasecmp(m->part, u.name) == 0)
                dev = m->dev;
        struct mtd_info_user info;
        if (u.data_length > u.size ||
            (dev != nullptr && KESTMTDGetDeviceInfo(dev, &info, int(sizeof info)) == 0 && info.size != u.size)) {
            syslog(LOG_ERR, "%s:%d [%s] does not fit its entry", KLIB_SRC, __LINE__, u.name);
            return false;
        }
    }
    return true;
}

// The plan writes every marked partition from its image, and moves no
// partition without one (its old data may lie under a mark).
bool PlanCoversMarks(const std::vector<int> &marked)
{
    UPDTPATCHINFO plan[UPDT_PATCH_MAX];
    memcpy(plan, gUpdt.patchInfo, sizeof plan);
    for (int r = 0; r < gUpdt.patchCount; ++r)
        if (plan[r].balance < 0) {
            if (ErrUPDTAdjustPartitionSize(plan, gUpdt.patchCount) != 0)
                return false;
            break;
        }
    for (int r = 0; r < gUpdt.patchCount; ++r) {
        struct stat st;
        if (plan[r].fneedupdate == 1 &&
            (plan[r].file == nullptr || lstat(UpdatePath(plan[r].file).c_str(), &st) != 0)) {
            syslog(LOG_ERR, "%s:%d [%s] would move without an image over marked flash", KLIB_SRC, __LINE__,
                   plan[r].part);
            return false;
        }
    }
    for (int m : marked) {
        UPDTFISENTRY e;
        UPDTFisDecode(FisEntryAt(gUpdt.pFis, m), &e);
        bool written = false;
        for (int r = 0; r < gUpdt.patchCount; ++r)
            written = written || (plan[r].part != nullptr && strcasecmp(plan[r].part, e.name) == 0 &&
                                  plan[r].fneedupdate == 1);
        if (!written) {
            syslog(LOG_ERR, "%s:%d the marked [%s] is not written by this update", KLIB_SRC, __LINE__, e.name);
            return false;
        }
    }
    return true;
}

// The marked entries on the flash given their room (still marked) and their
// devices placed on it, before anything is saved: the backup then reads each
// as its entry says. A kill leaves marked entries, taken over again.
bool ApplyTakeover(const std::vector<int> &marked)
{
    for (int m : marked) {
        UPDTFISENTRY e;
        UPDTFisDecode(FisEntryAt(gUpdt.pFis, m), &e);
        KESTMTDFISINFO info;
        memset(&info, 0, sizeof info);
        memcpy(info.name, e.name, strnlen(e.name, sizeof info.name - 1));
        info.flash_base = e.flash_base;
        info.size = e.size;
        info.data_length = kFlashEntryMarked;
        const char *dev = SzUPDTGetDeviceByName(e.name);
        if (dev == nullptr || KESTMTDModifyFISEntry(gUpdt.szDevMtdPartition, &info) != 0 ||
            KESTMTDModifyPartitionSize(dev, e.flash_base, e.size) != 0) {
            syslog(LOG_ERR, "%s:%d fail to take over the marked [%s]", KLIB_SRC, __LINE__, e.name);
            return false;
        }
    }
    return true;
}

// The flash needs recovery that this run cannot do: a directory a killed run
// left inconsistent with nothing that can repair it, or saved partitions and
// a record that do not fit what the flash holds. Nothing is written.
int NeedsRecovery(Run &run, bool fBaseline)
{
    static const char kDirectory[] = "The flash needs recovery: its partition directory is inconsistent and no saved "
                                     "partitions can repair it. Nothing was written.";
    static const char kBaseline[] = "The flash needs recovery: it does not hold what the saved partitions of an "
                                    "unfinished update record. Nothing was written.";
    if (!fBaseline && gUpdt.pFis != nullptr && FlashEntriesApart(gUpdt.pFis, gUpdt.nFis, "updater")) {
        // A device a cut run resized before it marked the entry, in a
        // directory that holds: a restart lays the devices out from it again.
        for (int i = 0; i < gUpdt.nFis; ++i) {
            UPDTFISENTRY e;
            UPDTFisDecode(FisEntryAt(gUpdt.pFis, i), &e);
            const char *dev = e.data_length == kFlashEntryMarked ? nullptr : SzUPDTGetDeviceByName(e.name);
            struct mtd_info_user info;
            if (dev == nullptr || KESTMTDGetDeviceInfo(dev, &info, int(sizeof info)) != 0 || info.size == e.size)
                continue;
            static const char kRestart[] = "The flash needs recovery: a partition's device does not cover what its "
                                           "directory entry says. Restart the unit, then update again. Nothing was "
                                           "written.";
            syslog(LOG_ERR, "%s:%d the device %s of [%s] does not cover its FIS entry: the flash needs recovery, a "
                   "restart lays it out again, nothing is written", KLIB_SRC, __LINE__, dev, e.name);
            UPDTLog(kRestart);
            UPDTSetMessage(UPDT_EXTRAMSG_KEY, kRestart);
            run.why = std::string("the flash needs recovery: the device ") + dev + " of [" + e.name +
                      "] does not cover what its FIS entry says; restart the unit, then update again; nothing was "
                      "written";
            return Finish(run, UPDT_ERR_FLASH_RECOVERY, 'P');
        }
    }
    // An unfinished network install keeps its saved partitions on the
    // update's volume, where only a network install looks.
    std::string elsewhere;
    if (!fBaseline && !gUpdt.fNetInstall) {
        const std::string volume = updt_saved::MountPointOf(gUpdt.szUpdateDir);
        struct stat st;
        if (!volume.empty() && volume != "/" &&
            lstat((volume + "/" UPDT_VOLUME_SAVED_DIR "/" UPDT_BACKUP_DIR ".unfinished").c_str(), &st) == 0)
            elsewhere = volume + "/" UPDT_VOLUME_SAVED_DIR;
    }
    if (fBaseline)
        syslog(LOG_ERR, "%s:%d the flash does not hold what the saved partitions in %s record: the flash needs "
               "recovery, nothing is written (they are moved aside)", KLIB_SRC, __LINE__,
               updt_baseline::Dir().c_str());
    else
        syslog(LOG_ERR, "%s:%d the FIS directory of the flash is inconsistent and no saved partitions can repair "
               "it: the flash needs recovery, nothing is written", KLIB_SRC, __LINE__);
    const std::string network =
        "The flash needs recovery: its partition directory is inconsistent, and the saved partitions of an "
        "unfinished network install in " + elsewhere + " can repair it: run the network install of the update "
        "again. Nothing was written.";
    const char *text = fBaseline ? kBaseline : !elsewhere.empty() ? network.c_str() : kDirectory;
    UPDTLog(text);
    UPDTSetMessage(UPDT_EXTRAMSG_KEY, text);
    run.why = fBaseline ? std::string("the flash needs recovery: it does not hold what the saved partitions in ") +
                              updt_baseline::Dir() + " record; nothing was written"
              : !elsewhere.empty()
                  ? std::string("the flash needs recovery: its FIS directory on ") + gUpdt.szDevMtdPartition +
                        " is inconsistent; the saved partitions of an unfinished network install in " + elsewhere +
                        " can repair it: run the network install again; nothing was written"
                  : std::string("the flash needs recovery: its FIS directory on ") + gUpdt.szDevMtdPartition +
                        " is inconsistent and no saved partitions can repair it; nothing was written";
    return Finish(run, UPDT_ERR_FLASH_RECOVERY, 'P');
}

int InstallFlash(Run &run, int *pEnd)
{
    // A killed run may have left half-written partitions and directory
    // entries, planned for another update than this one: its journal says
    // what it did, and its run is completed (or its rollback finished) before
    // anything is planned, whatever this run carries. A flash that does not
    // fit the record is refused.
    std::string why;
    switch (updt_baseline::Check(&why)) {
    case updt_baseline::Found::kUntrusted:
        syslog(LOG_ERR, "%s:%d the saved partitions in %s are not trusted (%s): moved aside, nothing is written",
               KLIB_SRC, __LINE__, updt_baseline::SavedDir().c_str(), why.c_str());
        run.why = "the saved partitions in " + updt_baseline::SavedDir() + " are not trusted (" + why +
                  "): set aside, nothing was written";
        if (!updt_baseline::MoveAside())
            syslog(LOG_ERR, "%s:%d fail to move aside %s [%m]", KLIB_SRC, __LINE__, updt_baseline::Dir().c_str());
        *pEnd = Finish(run, UPDT_ERR_BACKUP, 'P');
        return -1;
    case updt_baseline::Found::kTrusted: {
        syslog(LOG_ERR, "%s:%d an unfinished run left %s: putting its saved partitions back", KLIB_SRC, __LINE__,
               updt_baseline::Dir().c_str());
        const int restored = UPDTRestoreBaseline();
        if (restored < 0) {
            syslog(LOG_ERR, "%s:%d fail to put the saved partitions back, they stay in %s", KLIB_SRC, __LINE__,
                   updt_baseline::Dir().c_str());
            run.why = "an unfinished run's saved partitions could not be put back on the flash; they stay in " +
                      updt_baseline::Dir();
            *pEnd = Finish(run, UPDT_ERR_INSTALL, 'P');
            return -1;
        }
        if (restored > 0) {
            // Kept for a look, never used: a later run goes by the directory,
            // which stays inconsistent while a partition is half written.
            if (!updt_baseline::MoveAside())
                syslog(LOG_ERR, "%s:%d fail to move aside %s [%m]", KLIB_SRC, __LINE__, updt_baseline::Dir().c_str());
            *pEnd = NeedsRecovery(run, true);
            return -1;
        }
        // The flash is whole again: this run saves it afresh, with its own plan.
        RemoveBackup();
        // What the killed run held in /tmp goes too (a full /tmp keeps it).
        kfile::PrivateTmpDir held;
        held.Make(UPDT_HELD_PREFIX);
        break;
    }
    case updt_baseline::Found::kNone:
        break;
    }
    const char *fisPath = gUpdt.szDevMtdPartition;
    int cbFis = 0;
    int count = KESTMTDGetPartitionInfo(fisPath, nullptr, 0, &cbFis);
    if (count < 0 || cbFis <= 0) {
        syslog(LOG_ERR, "%s:%d fail to get partition info", KLIB_SRC, __LINE__);
        *pEnd = Finish(run, UPDT_ERR_PART_INFO, 'P');
        return -1;
    }
    gUpdt.pFis = malloc(size_t(cbFis));
    if (gUpdt.pFis == nullptr) {
        int err = errno;
        syslog(LOG_ERR, "%s:%d malloc fail, errno = %d, %s", KLIB_SRC, __LINE__, err, strerror(err));
        run.why = updt_check::WithErrno("no memory for the FIS directory of " + std::to_string(cbFis) + " bytes", err);
        *pEnd = Finish(run, UPDT_ERR_NO_SPACE, 'P');
        return -1;
    }
    count = KESTMTDGetPartitionInfo(fisPath, gUpdt.pFis, cbFis, &cbFis);
    if (count < 0) {
        syslog(LOG_ERR, "%s:%d fail to get partition info", KLIB_SRC, __LINE__);
        *pEnd = Finish(run, UPDT_ERR_PART_INFO, 'P');
        return -1;
    }
    gUpdt.nFis = count;
    syslog(LOG_ERR, "%s:%d number of partitions = [%d]", KLIB_SRC, __LINE__, count);
    for (int i = 0; i < count; ++i) {
        UPDTFISENTRY e;
        UPDTFisDecode(static_cast<const unsigned char *>(gUpdt.pFis) + size_t(i) * UPDT_FIS_ENTRY_SIZE, &e);
        syslog(LOG_ERR, "%s:%d [%s]  0x%08lX  0x%08lX  0x%08lX\n", KLIB_SRC, __LINE__, e.name,
               (unsigned long)e.flash_base, (unsigned long)e.size, (unsigned long)e.data_length);
    }
    std::vector<int> marked;
    if (UPDTCheckFlashLayout(gUpdt.pFis, count) != 0 && !PlanTakeover(count, &marked)) {
        *pEnd = NeedsRecovery(run, false);
        return -1;
    }
    if (gUpdt.fResumed && !BackupWhole(count)) {
        syslog(LOG_ERR, "%s:%d fail to backup old patch info ", KLIB_SRC, __LINE__);
        *pEnd = Finish(run, UPDT_ERR_BACKUP, 'P');
        return -1;
    }
    UPDTSetProgress('P', 10);
    if (UPDTInitPatchInfo(gUpdt.pFis, count) != 0) {
        syslog(LOG_ERR, "%s:%d fail to initialize patch info ", KLIB_SRC, __LINE__);
        *pEnd = Finish(run, UPDT_ERR_INIT_PATCH, 'P');
        return -1;
    }
    if (!marked.empty() && !PlanCoversMarks(marked)) {
        *pEnd = NeedsRecovery(run, false);
        return -1;
    }
    if (!marked.empty() && !ApplyTakeover(marked)) {
        *pEnd = Finish(run, UPDT_ERR_INSTALL, 'P');
        return -1;
    }
    UPDTSetProgress('P', 20);
    // The mark follows a whole backup and comes before the first erase.
    if (!gUpdt.fGroupUpdate && !gUpdt.fResumed &&
        (UPDTBackupOldPartition(gUpdt.pFis, count) != 0 || !updt_baseline::Mark())) {
        syslog(LOG_ERR, "%s:%d fail to backup old patch info ", KLIB_SRC, __LINE__);
        *pEnd = Finish(run, UPDT_ERR_BACKUP, 'P');
        return -1;
    }
    UPDTSetProgress('P', 60);
    if (UPDTDoPatch(gUpdt.pFis, count) != 0) {
        syslog(LOG_ERR, "%s:%d fail to patch new binaries!!", KLIB_SRC, __LINE__);
        *pEnd = RollBack(run, UPDT_ERR_INSTALL, 'P');
        return -1;
    }
    // Success is reported only over the right bytes, whatever this run wrote
    // or found already in place.
    if (UPDTVerifyFlashImages() != 0) {
        syslog(LOG_ERR, "%s:%d the images do not read back from the flash as the update lists them", KLIB_SRC,
               __LINE__);
        *pEnd = RollBack(run, UPDT_ERR_INSTALL, 'P');
        return -1;
    }
    UPDTSetProgress('P', 100);
    return 0;
}

int Install(Run &run, const char *szArgv0, int usbBoot)
{
    ChooseLayout(run, usbBoot);
    run.cwdFd = open(".", O_RDONLY | O_CLOEXEC);
    if (run.cwdFd < 0) {
        int err = errno;
        syslog(LOG_ERR, "%s:%d fail to open current directory. errno=%d, %s", KLIB_SRC, __LINE__, err,
               strerror(err));
        FailureReport(UPDT_ERR_OPEN_CWD, 'A');
        return UPDT_ERR_OPEN_CWD;
    }
    if (!EnterUpdateDir(szArgv0, &run.why))
        return Finish(run, UPDT_ERR_CHDIR, 'A');
    UPDTSetProgress('A', 10);

    // The analysis is skipped with -g and -r; the images are checked in every
    // mode, as that costs nothing and an empty or cut image must never be written.
    const bool analyze = !gUpdt.fGroupUpdate && !gUpdt.fRestoreOnly;
    errno = 0;
    int code = analyze ? CheckPackageSize(gUpdt.fNetInstall, &run.patch) : 0;
    if (code == 0)
        code = UPDTCheckImages();
    if (code != 0) {
        const int err = errno;
        if (code == UPDT_ERR_READ_PATCH_VER)
            run.why = updt_check::WithErrno("the update's VERSION file " +
                                                updt_check::InUpdateDir(UPDT_VERSION_FILE) +
                                                " is missing, empty, unreadable or invalid",
                                            err);
        errno = err;
        syslog(LOG_ERR, "%s:%d fail to analyze, error = %d, %s", KLIB_SRC, __LINE__, code, AnalysisCause(code));
        return Finish(run, code, 'A');
    }
    if (analyze)
        UPDTSetProgress('A', 100);
    ForceMtu1500();

    gUpdt.fFlashBufferAsked = 1;
    if (KPlatFlashBufferReserve(1) != 0) {
        int err = errno;
        syslog(LOG_ERR, "%s:%d fail to malloc mtd driver buffer, error = %d, %s", KLIB_SRC, __LINE__, err,
               strerror(err));
        if (err != ENOSYS) {
            UPDTSetMessage(UPDT_EXTRAMSG_KEY, kRebootMsg);
            return Finish(run, UPDT_ERR_MEMORY, 'A');
        }
    }
    UPDTSetProgress('P', 0);
    if (!RunBootLoaderScript()) {
        run.why = std::string("the update's boot-loader script ") + kBootScript + " could not be run";
        return Finish(run, UPDT_ERR_INIT_PATCH, 'P');
    }

    int end = 0;
    if ((run.layout == Layout::kDiskBoot ? InstallDiskBoot(run, &end) : InstallFlash(run, &end)) != 0)
        return end;

    UPDTSetProgress('C', 0);
    if (!gUpdt.fGroupUpdate && !gUpdt.fRestoreOnly && UPDTCopyPhase(&run.patch, gUpdt.fDecompress) != 0)
        return RollBack(run, UPDT_ERR_MOVE_HDA1, 'C');
    if (!gUpdt.fNetInstall)
        DoConfigUpgrade("/etc.defaults/VERSION", "all", 0);
    UPDTSetProgress('C', 100);
    UPDTSetProgress('R', 0);
    syslog(LOG_ERR, "%s:%d Congratulation!! The update has been completed!!", KLIB_SRC, __LINE__);
    UPDTLog("Congratulation!! The update has been completed!!");
    // The boot partition holds the new images: the run is no longer unfinished.
    if (run.layout == Layout::kDiskBoot && !updt_unfinished::Clear(UPDT_BOOT_BACKUP_DIR))
        syslog(LOG_ERR, "%s:%d fail to clear the unfinished mark [%m]", KLIB_SRC, __LINE__);
    RemoveBackup();
    if (!updt_baseline::RemoveAside())
        syslog(LOG_ERR, "%s:%d fail to remove the saved partitions set aside [%m]", KLIB_SRC, __LINE__);
    return Finish(run, UPDT_OK, 'R');
}

// Without root nothing on the unit can be read or changed: that, not what
// would break first, is the cause, said before anything is touched. The
// help is shown to anyone. True when the run may go on.
bool RunsAsRoot(int argc, char *argv[], int *pCode)
{
    if (geteuid() == 0)
        return true;
    bool fHelp = false, fConfig = false;
    optind = 0;
    opterr = 0;
    for (int opt; (opt = getopt(argc, argv, "hgxv:r:c:p:d:")) != -1;) {
        fHelp = fHelp || opt == 'h';
        fConfig = fConfig || opt == 'c';
    }
    if (fHelp) {
        PrintUsage(stdout, true);
        *pCode = 0;
        return false;
    }
    *pCode = fConfig ? -1 : UPDT_ERR_INIT_PATCH;
    SayWhy(fConfig ? "configuration upgrade" : "analysis", *pCode, "must be run as root");
    return false;
}

// An install: no help, no configuration upgrade, no check on a disk, and
// options that read.
bool InstallAsked(int argc, char *argv[])
{
    optind = 0;
    opterr = 0;
    bool install = true;
    for (int opt; (opt = getopt(argc, argv, ":hgxv:r:c:p:d:")) != -1;)
        install = install && opt != 'h' && opt != 'c' && opt != 'd' && opt != '?' && opt != ':';
    return install;
}

// Two installs at once would each take the other's saved partitions and
// half-written flash for a killed run's: an install waits while another
// holds this root-only file. The kernel lets go of it however a run ends, so
// nothing is left to clear; where it cannot be had the run goes on as before.
// The descriptor held, or -1.
int WaitForOtherInstall()
{
    const char *const path = UPDT_SAVED_DIR ".lock";
    int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 ||
        ((st.st_mode & 077) != 0 && fchmod(fd, 0600) != 0)) {
        syslog(LOG_ERR, "%s:%d cannot hold %s [%m]: another install is not kept out", KLIB_SRC, __LINE__, path);
        if (fd >= 0)
            close(fd);
        return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        syslog(LOG_ERR, "%s:%d another install is running: waiting for it to end", KLIB_SRC, __LINE__);
        fputs("updater: another install is running: waiting for it to end\n", stderr);
        fflush(stderr);
        int rc;
        while ((rc = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (rc != 0) {
            syslog(LOG_ERR, "%s:%d cannot hold %s [%m]: another install is not kept out", KLIB_SRC, __LINE__, path);
            close(fd);
            return -1;
        }
    }
    return fd;
}

// Let go when the run returns (a caller may run several in one process).
struct RunLock {
    int fd = -1;
    ~RunLock()
    {
        if (fd >= 0)
            close(fd);
    }
};

}  // namespace

int UPDTMain(int argc, char *argv[])
{
    if (int code = 0; !RunsAsRoot(argc, argv, &code))
        return code;
    RunLock runLock;
    if (InstallAsked(argc, argv))
        runLock.fd = WaitForOtherInstall();
    UPDTContextReset();
    updt_check::LastFault() = {};
    const int usbBoot = KESTIsUsbBoot();
    syslog(LOG_ERR, "%s:%d Start of the updater...", KLIB_SRC, __LINE__);
    const bool progressWritten = UPDTSetProgress('A', 0) == 0;
    UPDTLogTrim();
    UPDTLog("Start of the update...");

    char event[64] = "";
    char versionFile[128] = "";
    char checkDir[256] = "";
    bool fConfig = false, fCheck = false;
    optind = 0;  // a fresh scan, also when called again in one process
    opterr = 0;
    int opt;
    // The leading ':' tells a missing value apart from an unknown option.
    while ((opt = getopt(argc, argv, ":hgxv:r:c:p:d:")) != -1) {
        switch (opt) {
        case 'h':
            PrintUsage(stdout, true);
            return 0;
        case 'g':
            gUpdt.fGroupUpdate = 1;
            break;
        case 'x':
            gUpdt.fDecompress = 1;
            break;
        case 'r':
            gUpdt.fRestoreOnly = 1;
            [[fallthrough]];
        case 'v':
            if (!TakeValue(char(opt), optarg, gUpdt.szVolume, sizeof gUpdt.szVolume))
                return -1;
            break;
        case 'c':
            fConfig = true;
            if (!TakeValue('c', optarg, event, sizeof event))
                return -1;
            break;
        case 'p':
            if (!TakeValue('p', optarg, versionFile, sizeof versionFile))
                return -1;
            break;
        case 'd':
            fCheck = true;
            if (!TakeValue('d', optarg, checkDir, sizeof checkDir))
                return -1;
            break;
        case ':': {
            syslog(LOG_ERR, "%s:%d updater: invalid option [%c]", KLIB_SRC, __LINE__, optopt);
            const std::string why = std::string("option -") + char(optopt) + " needs a value";
            SayWhy("options", -1, why.c_str());
            PrintUsage(stderr, false);
            return -1;
        }
        default:
            syslog(LOG_ERR, "%s:%d updater: invalid option [%c]", KLIB_SRC, __LINE__, opt);
            SayWhy("options", -1, UnknownOption(argc, argv).c_str());
            PrintUsage(stderr, false);
            return -1;
        }
    }
    gUpdt.fNetInstall = access("/initrd", F_OK) != 0;
    if (fCheck) {
        int code = CheckOnDisk(checkDir);
        if (code == -1) {
            SayWhy("check", code, "an update folder is checked only in a network install");
        } else if (code != 0) {
            const std::string why = updt_check::TakeFault(code);
            SayWhy("check", code, !why.empty() ? why.c_str() : Reason(code));
        }
        return code;
    }
    if (fConfig) {
        int code = DoConfigUpgrade(versionFile, event, 1);
        if (code != 0) {
            const UPDTWalkReport &walk = UPDTLastWalk();
            std::string why = walk.cause;
            if (why.empty()) {
                why = "for the event [" + std::string(event) + "] these steps gave -1:";
                for (const std::string &step : walk.failedSteps)
                    why += " " + step;
            }
            SayWhy("configuration upgrade", code, why.c_str());
        }
        return code;
    }

    // A caller follows an install through the progress file alone: one that
    // cannot be written (a full /tmp) would end unseen, whatever the result.
    if (!progressWritten) {
        syslog(LOG_ERR, "%s:%d fail to write %s [%m]", KLIB_SRC, __LINE__, UPDT_PROGRESS_FILE);
        UPDTLog("Failed to write the progress file.");
        SayWhy("analysis", UPDT_ERR_NO_SPACE,
               "the progress file " UPDT_PROGRESS_FILE " cannot be written (is /tmp full?): nothing was written");
        return UPDT_ERR_NO_SPACE;
    }
    Run run;
    return Install(run, argc > 0 ? argv[0] : nullptr, usbBoot);
}
