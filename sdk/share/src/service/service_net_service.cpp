/*
 * Carries one action (stop, start, restart or reload) to the services named by a bit mask and
 * returns a second mask of result bits. KLIBNetService takes the lock, runs plug-ins before and
 * after when the caller describes a network change, widens the mask for that change and hands it
 * to RunTable. RunTable visits the rows in a fixed order; a row runs scripts, signals daemons or
 * calls a service's own function, and records its outcome through Walk::SetIf. Result bits are not
 * one to a service: some rows share one.
 */
#include <climits>
#include <initializer_list>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "kest/afputil.h"
#include "kest/err.h"
#include "kest/file_lock.h"
#include "kest/netbkp.h"
#include "kest/ftputil.h"
#include "kest/plat_time.h"
#include "kest/plugin.h"
#include "kest/proc.h"
#include "kest/service.h"
#include "kest/win_samba.h"
#include "kestcore/proc_run.h"
#include "service_daemon.h"

namespace {

const char kNetRcDir[] = "/usr/kest/etc/rc.d/";
// What a row gives when it runs nothing: below every "not negative" rule.
constexpr int kNothingRun = INT_MIN;

// A service script with one argument: its exit status, -1 when not run.
int Rc(const char *szScript, const char *szArg)
{
    std::string path = std::string(kNetRcDir) + szScript;
    return kproc::RunScript(path.c_str(), {szArg}, nullptr);
}

// Null for a reload as well as for an unknown action: the scripts differ in how they are told to
// reload, so the caller supplies that word.
const char *ActionWord(uint32_t action)
{
    switch (action) {
    case KEST_SERVICE_STOP: return "stop";
    case KEST_SERVICE_START: return "start";
    case KEST_SERVICE_RESTART: return "restart";
    default: return nullptr;
    }
}

// stop, start, restart with their own word; a reload with szReload (NULL:
// nothing runs).
int PlainRow(const char *szScript, uint32_t action, const char *szReload)
{
    // The media row passes "restart", so its reload runs "S86kestdms.sh restart". The zeroconf row
    // passes null, so its reload gives kNothingRun, which fails the row's r >= 0 test and leaves
    // the bit clear.
    const char *word = action == KEST_SERVICE_RELOAD ? szReload : ActionWord(action);
    return word != nullptr ? Rc(szScript, word) : kNothingRun;
}

// restart is "stop" and, when that could run, "start"; a reload runs nothing.
int StopThenStartRow(const char *szScript, uint32_t action)
{
    if (action != KEST_SERVICE_RESTART) return action == KEST_SERVICE_RELOAD ? kNothingRun : PlainRow(szScript, action, nullptr);
    // Only whether the stop could run matters: an exit status of 1 still goes on to the start,
    // while -1 is returned and nothing is started.
    int r = Rc(szScript, "stop");
    return r >= 0 ? Rc(szScript, "start") : r;
}

// A pid-file reload as the shell's status was: 0 when the signal was sent, 1 not.
int HupStatus(const char *szPidFile, const char *szName)
{
    return kservice::HupPidFile(szPidFile, szName) == 0 ? 0 : 1;
}

// What one pass over the table carries: the widened request, the action and the result bits so
// far. SetIf only adds bits, so a later failure does not clear what an earlier step set.
struct Walk {
    uint32_t mask;
    uint32_t action;
    uint32_t result = 0;

    bool Has(uint32_t bit) const { return (mask & bit) != 0; }
    void SetIf(bool done, uint32_t bit)
    {
        if (done) result |= bit;
    }
};

void AfpRow(Walk &w)
{
    int r = kNothingRun;
    switch (w.action) {
    case KEST_SERVICE_STOP: r = Rc("S81atalk.sh", "stop"); break;
    case KEST_SERVICE_START:
        // A start counts whatever the script answers, once it could run.
        w.SetIf(Rc("S81atalk.sh", "start") >= 0, 0x1);
        return;
    case KEST_SERVICE_RESTART:
        // The stop's status is dropped; the restart is judged by its start alone, which must exit
        // with 0.
        Rc("S81atalk.sh", "stop");
        r = Rc("S81atalk.sh", "start");
        break;
    case KEST_SERVICE_RELOAD:
        // If either check fails, r stays kNothingRun and the bit stays clear. papd is signalled
        // only after afpd was, and the killall status then decides.
        if (KESTAfpQueryNetwork() > 0 && AfpIsRunning() == 1) {
            r = HupStatus("/var/run/afpd.pid", "afpd");
            if (r == 0) r = kproc::RunScript("/usr/bin/killall", {"-HUP", "papd"}, nullptr);
        }
        break;
    }
    w.SetIf(r == 0, 0x1);
}

// In a restart or a reload, one of the two steps going through is enough for the bit.
void SmbRow(Walk &w)
{
    switch (w.action) {
    case KEST_SERVICE_STOP: w.SetIf(Rc("S80samba.sh", "stop") >= 0, 0x4); return;
    case KEST_SERVICE_START: w.SetIf(Rc("S80samba.sh", "start") >= 0, 0x4); break;
    case KEST_SERVICE_RESTART:
        w.SetIf(Rc("S80samba.sh", "stop") >= 0, 0x4);
        w.SetIf(Rc("S80samba.sh", "start") >= 0, 0x4);
        break;
    case KEST_SERVICE_RELOAD:
        if (WINIIsSambaEnabled()) {
            w.SetIf(HupStatus("/var/run/nmbd.pid", "nmbd") == 0, 0x4);
            w.SetIf(HupStatus("/var/run/smbd.pid", "smbd") == 0, 0x4);
        }
        break;
    default: return;
    }
    // A stop and an unknown action return before this point; the others drop the cache, a reload
    // even when Samba is switched off.
    KESTWinDomainValidShareCacheClear();
}

// A stop kills the daemon whatever the runftpd setting says. The other actions set the bit only
// when that setting is "yes", which is what FtpIsRunning reads.
void FtpRow(Walk &w)
{
    switch (w.action) {
    case KEST_SERVICE_STOP: w.SetIf(FtpdKillAll("ftpd") == 0, 0x8); break;
    case KEST_SERVICE_START:
        if (FtpIsRunning()) w.SetIf(Rc("S99ftpd.sh", "start") >= 0, 0x8);
        break;
    case KEST_SERVICE_RESTART:
        if (KLIBCProcKill("ftpd", 0) >= 0 && FtpIsRunning()) {
            KPlatSleep(1);
            w.SetIf(Rc("S99ftpd.sh", "start") >= 0, 0x8);
        }
        break;
    case KEST_SERVICE_RELOAD:
        if (FtpIsRunning()) w.SetIf(kproc::RunScript("/usr/bin/killall", {"-HUP", "ftpd"}, nullptr) == 0, 0x8);
        break;
    }
}

void SftpRow(Walk &w)
{
    // KESTFTPSftpService numbers its actions differently, so the table translates: action 1 is
    // passed as 2, and 4 as 0. The range test below keeps other values from indexing outside the
    // table.
    static const int kSftpAction[] = {-1, 2, 1, 3, 0};
    if (w.action >= 1 && w.action <= 4) w.SetIf(KESTFTPSftpService(kSftpAction[w.action]) == 0, 0x1000);
}

// The database servers and what depends on them, with their result bits.
struct DbScript {
    const char *script;
    uint32_t bit;
};
const DbScript kDbSurveillance = {"S82surveillance.sh", 0x10000}, kDbDms = {"S86kestdms.sh", 0x100},
               kDbIndex = {"S66kestindexd.sh", 0x2000}, kDbLog = {"S23kestlogd.sh", 0x200000},
               kDbPgsql = {"S20pgsql.sh", 0x20}, kDbMysql = {"S21mysql.sh", 0x10};

// Runs the scripts in the order listed and goes on past one that fails. With fCount false the
// statuses are dropped and no bit is set.
void DbRun(Walk &w, std::initializer_list<DbScript> scripts, const char *szWord, bool fCount = true)
{
    for (const DbScript &s : scripts) {
        int r = Rc(s.script, szWord);
        if (fCount) w.SetIf(r >= 0, s.bit);
    }
}

// The database servers and the services that depend on them: those stop
// first and start last.
void DatabaseGroup(Walk &w)
{
    switch (w.action) {
    case KEST_SERVICE_STOP:
        DbRun(w, {kDbSurveillance, kDbDms, kDbIndex, kDbLog, kDbPgsql, kDbMysql}, "stop");
        break;
    case KEST_SERVICE_START:
        DbRun(w, {kDbPgsql, kDbMysql, kDbLog, kDbIndex, kDbDms, kDbSurveillance}, "start");
        break;
    case KEST_SERVICE_RESTART:
    case KEST_SERVICE_RELOAD:
        // These stops are not counted because SetIf cannot take a bit back: a service that stopped
        // but whose start script could not run must not be reported here. The two database servers
        // restart while their dependents are down.
        DbRun(w, {kDbSurveillance, kDbDms, kDbIndex, kDbLog}, "stop", false);
        DbRun(w, {kDbPgsql, kDbMysql}, "restart");
        DbRun(w, {kDbLog, kDbIndex, kDbDms, kDbSurveillance}, "start");
        break;
    }
}

// The cancel program, when present, runs on a stop even with network backup disabled, and its
// outcome is not recorded. A restart or a reload does nothing and leaves the bit clear.
void NetBackupRow(Walk &w)
{
    struct stat st;
    if (w.action == KEST_SERVICE_STOP) {
        if (stat("/usr/kest/bin/backup_taskcancel_all", &st) == 0)
            kproc::RunScript("/usr/kest/bin/backup_taskcancel_all", {}, nullptr);
        if (KESTNetBkpIsEnabled()) w.SetIf(KESTNetBkpServiceAction(1) == 0, 0x80);
    } else if (w.action == KEST_SERVICE_START && KESTNetBkpIsEnabled()) {
        w.SetIf(KESTNetBkpServiceAction(2) == 0, 0x80);
    }
}

// The system, user and WebDAV servers share result bit 0x200, so the result does not tell which of
// them set it.
void WebRow(Walk &w, const char *szScript, const char *szPidFile, bool fWebdav)
{
    int r;
    if (w.action != KEST_SERVICE_RELOAD)
        r = PlainRow(szScript, w.action, nullptr);
    else if (fWebdav)
        r = KLIBCProcSignalByPidFile(szPidFile, SIGHUP);
    else
        r = HupStatus(szPidFile, nullptr);
    w.SetIf(r >= 0, 0x200);
}

void NfsRow(Walk &w)
{
    if (w.action != KEST_SERVICE_RELOAD) {
        w.SetIf(PlainRow("S83nfsd.sh", w.action, nullptr) >= 0, 0x40000);
        return;
    }
    // Without the kernel server there is nothing to tell.
    if (!KLIBCProcIsAlive("[nfsd]")) {
        w.SetIf(true, 0x40000);
        return;
    }
    // A reload exports the shares again and leaves the server running. It counts once exportfs
    // could be run, whatever its exit status.
    w.SetIf(kproc::RunScript("/usr/sbin/exportfs", {"-ar"}, nullptr) >= 0, 0x40000);
}

// Runs the rows one after another, whatever the earlier ones gave. With the database bit set, the
// media, index and surveillance rows are skipped, since DatabaseGroup runs the same scripts in
// dependency order and they would otherwise run twice.
uint32_t RunTable(uint32_t mask, uint32_t action)
{
    Walk w{mask, action};
    const bool db = w.Has(KEST_SERVICE_DATABASE);
    const bool known = action >= 1 && action <= 4;
    if (w.Has(KEST_SERVICE_AFP)) AfpRow(w);
    if (w.Has(KEST_SERVICE_SMB)) SmbRow(w);
    if (w.Has(KEST_SERVICE_FTP)) FtpRow(w);
    if (w.Has(KEST_SERVICE_SFTP)) SftpRow(w);
    if (w.Has(KEST_SERVICE_MEDIA) && !db) w.SetIf(PlainRow("S86kestdms.sh", action, "restart") >= 0, 0x100);
    // Nothing runs here: one of the four known actions counts as done. The bit is the one SftpRow
    // sets too.
    if (w.Has(KEST_SERVICE_BIT_800) && !db) w.SetIf(known, 0x1000);
    if (w.Has(KEST_SERVICE_INDEX) && !db) w.SetIf(PlainRow("S66kestindexd.sh", action, "restart") >= 0, 0x2000);
    if (db) DatabaseGroup(w);
    if (w.Has(KEST_SERVICE_NETBKP)) NetBackupRow(w);
    if (w.Has(KEST_SERVICE_SYS_WEB)) WebRow(w, "S97apache-sys.sh", "/var/run/httpd-sys.pid", false);
    if (w.Has(KEST_SERVICE_USER_WEB)) WebRow(w, "S97apache-user.sh", "/var/run/httpd-user.pid", false);
    if (w.Has(KEST_SERVICE_WEBDAV)) WebRow(w, "S97apache-webdav.sh", "/var/run/httpd-webdav.pid", true);
    // This row runs nothing either, and answers only for actions 1 and 2.
    if (w.Has(KEST_SERVICE_BIT_200) && !db) w.SetIf(action == 1 || action == 2, 0x40);
    if (w.Has(KEST_SERVICE_PRINT)) {
        const char *word = action == KEST_SERVICE_RELOAD ? "reload" : ActionWord(action);
        if (word != nullptr) {
            // Both scripts run whatever the first one gives, and a single exit status of 0 is
            // enough for the bit.
            int cups = Rc("S55cupsd.sh", word), gcpd = Rc("S56gcpd.sh", word);
            w.SetIf(cups == 0 || gcpd == 0, 0x800);
        }
    }
    if (w.Has(KEST_SERVICE_CRON)) w.SetIf(StopThenStartRow("S04crond.sh", action) >= 0, 0x4000);
    if (w.Has(KEST_SERVICE_THUMB)) w.SetIf(StopThenStartRow("S77kestmkthumbd.sh", action) >= 0, 0x8000);
    if (w.Has(KEST_SERVICE_FLV)) w.SetIf(StopThenStartRow("S88kestmkflvd.sh", action) >= 0, 0x20000);
    if (w.Has(KEST_SERVICE_SURVEILLANCE) && !db)
        w.SetIf(StopThenStartRow("S82surveillance.sh", action) >= 0, 0x10000);
    if (w.Has(KEST_SERVICE_NFS)) NfsRow(w);
    // Only a stop has work here, removing two marker files, and no result bit reports it.
    if (w.Has(KEST_SERVICE_RECOVER) && action == KEST_SERVICE_STOP) {
        unlink("/tmp/do_recover.chk");
        unlink("/tmp/do_recover_status.chk");
    }
    if (w.Has(KEST_SERVICE_ZEROCONF)) w.SetIf(PlainRow("S99avahi.sh", action, nullptr) >= 0, 0x80000);
    if (w.Has(KEST_SERVICE_RELAY)) w.SetIf(PlainRow("S13kestrelayd.sh", action, "hup") >= 0, 0x100000);
    // This row wants exit status 0, where the rows around it are content that the script could be
    // run.
    if (w.Has(KEST_SERVICE_LOG)) w.SetIf(PlainRow("S23kestlogd.sh", action, nullptr) == 0, 0x200000);
    if (w.Has(KEST_SERVICE_ISCSI)) w.SetIf(PlainRow("S78iscsitrg.sh", action, nullptr) >= 0, 0x400000);
    if (w.Has(KEST_SERVICE_NSLCD)) w.SetIf(PlainRow("S11nslcd.sh", action, nullptr) >= 0, 0x1000000);
    if (w.Has(KEST_SERVICE_SLAPD)) w.SetIf(PlainRow("S10slapd.sh", action, nullptr) >= 0, 0x8000000);
    return w.result;
}

// The error record as it stood, put back where plug-ins and services must
// not change what the caller reads.
struct ErrRecordKeep {
    // Captured when the object is made, so declare it before the calls whose errors are to be
    // hidden. Nothing is put back at the end of the scope: Restore has to be called.
    unsigned int code = KLIBCErrGet();
    const char *file = KLIBCErrGetFile();
    int line = KLIBCErrGetLine();
    void Restore() const { KLIBCErrSet(code, file, line); }
};

// The mask a change widens to: an address change (0x1), a host-name change
// (0x2), an MTU change (0x4).
uint32_t WidenedMask(uint32_t mask, uint32_t flags)
{
    // Bits are only added, so what the caller asked for stays. The host-name bits lie within the
    // address bits: 0x160005 | 0x20005 is 0x160005 again, so both changes together widen the mask
    // as an address change alone does.
    if (flags & KEST_SERVICE_CHANGE_IP) mask |= 0x160005u;
    if (flags & KEST_SERVICE_CHANGE_HOSTNAME) mask |= 0x20005u;
    if (flags & KEST_SERVICE_CHANGE_MTU) mask |= 0x7C7FD7FDu;
    return mask;
}

} // namespace

// Gives the result bits, 0 when no row set one, or -1 for a bad parameter, a failed lock or a
// failed plug-in start.
int KLIBNetService(uint32_t mask, uint32_t action, const KLIBSERVICEPLUGINARGS *pChange)
{
    // A mask of 0 is accepted along with change flags, because widening can supply the services.
    if (mask == 0 && (pChange == nullptr || pChange->changeFlags == 0)) {
        syslog(LOG_ERR, "%s(%d):  bad parameter", "KLIBNetService", __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (KLIBCFileLock(0x01000006, 5) != 0) {
        syslog(LOG_ERR, "%s(%d): lock failed", "KLIBNetService", __LINE__);
        return -1;
    }
    KLIBSERVICEPLUGINARGS own = {};
    int result = 0;
    bool run = true;
    if (pChange != nullptr) {
        // After a failed start no service is touched, but the path does not return here: it must
        // still reach the unlock below.
        if (KLIBCPluginInit("service", "service", &own.common) != 0) {
            syslog(LOG_ERR, "%s:%d Fail to do plugin init[0x%04X %s:%d]", KLIB_SRC, __LINE__, KLIBCErrGet(),
                   KLIBCErrGetFile(), KLIBCErrGetLine());
            result = -1;
            run = false;
        } else {
            own.changeFlags = pChange->changeFlags;
            own.daemonAction = action;
            own.result = 0;
            ErrRecordKeep kept;
            // A failing PRE plug-in is logged and does not hold the services back. It runs before
            // the mask is widened and sees the change flags and the action, with result still 0.
            if (ServicePluginArgsSet(4, &own) < 0)
                syslog(LOG_ERR, "%s:%d Fail to execute service plugin (PRE)", KLIB_SRC, __LINE__);
            kept.Restore();
            mask = WidenedMask(mask, pChange->changeFlags);
        }
    }
    if (run) {
        // A service that fails only leaves its bit clear: the record stays.
        ErrRecordKeep kept;
        // The highest bit a row sets is 0x8000000, so the value stays positive as an int and
        // cannot be mistaken for -1.
        result = int(RunTable(mask, action));
        kept.Restore();
    }
    // Released before the POST call, so the plug-ins called there run outside this lock.
    KLIBCFileUnlock(0x01000000);
    if (pChange != nullptr) {
        // Plug-in trouble does not change what the caller reads in the record.
        ErrRecordKeep kept;
        // The POST plug-ins read the outcome here, so it has to be filled in before the call.
        own.result = result;
        if (ServicePluginArgsSet(5, &own) < 0)
            syslog(LOG_ERR, "%s:%d Fail to execute service plugin (POST)", KLIB_SRC, __LINE__);
        if (KLIBCPluginExit(&own.common) != 0)
            syslog(LOG_ERR, "%s:%d Fail to do plugin exit[0x%04X %s:%d]", KLIB_SRC, __LINE__, KLIBCErrGet(),
                   KLIBCErrGetFile(), KLIBCErrGetLine());
        kept.Restore();
    }
    return result;
}
