#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include "kest/err.h"
#include "kest/proc.h"
#include "kest/updt_copy.h"
#include "updt_check_internal.h"
#include "updt_internal.h"

using namespace updt_check;

namespace {

const char kXz[] = "/usr/bin/xz";
const char kTar[] = "/bin/tar";
// Room kept free beside the decompressed archive.
constexpr int64_t kMarginKB = 10239;

// Whether the archive is decompressed now: always with -x, else only when the
// volume holds the unpacked system and the packages with room to spare.
bool ChooseDecompress(const UPDTPATCHVER &patch, bool fForce)
{
    if (fForce)
        return true;
    // Sizes from outside: a sum that overflows cannot fit any volume.
    int64_t need = 0;
    if (!AddKB(patch.extractsize, patch.packageextractsize, &need) || need > INT64_MAX - kMarginKB - 1)
        need = INT64_MAX - kMarginKB - 1;
    if (need <= 0) {
        syslog(LOG_ERR, "%s:%d Bad parameters %lld", KLIB_SRC, __LINE__, (long long)need);
        return false;
    }
    struct statfs sfs;
    if (statfs(gUpdt.szVolume, &sfs) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to statfs %s [%m]", KLIB_SRC, __LINE__, gUpdt.szVolume);
        return false;
    }
    const unsigned long long freeKB = (unsigned long long)sfs.f_bavail * (unsigned long long)sfs.f_bsize / 1024;
    if (freeKB > (unsigned long long)(need + kMarginKB))
        return true;
    syslog(LOG_ERR, "%s:%d Require %llu KB > free space %llu KB", KLIB_SRC, __LINE__,
           (unsigned long long)(need + kMarginKB + 1), freeKB);
    return false;
}

bool Execute(const char *const argv[])
{
    if (UPDTExecuteArgv(argv) == 0)
        return true;
    syslog(LOG_ERR, "%s:%d UPDTExecute(%s) fail.", KLIB_SRC, __LINE__, UPDTJoinArgv(argv).c_str());
    return false;
}

bool MoveArchive(const std::string &archive)
{
    syslog(LOG_ERR, "%s:%d Move hda1.tgz to KestUpgrade.tar.gz", KLIB_SRC, __LINE__);
    const std::string target = VolumePath(UPDT_STAGED_TGZ);
    const char *const argv[] = {"/bin/mv", "-f", archive.c_str(), target.c_str(), nullptr};
    return Execute(argv);
}

// Decompression progress, C:0 to C:70, from the size written so far.
void ShowProgress(const std::string &tar, int64_t extractKB)
{
    struct stat st;
    const int64_t sizeKB = stat(tar.c_str(), &st) == 0 ? int64_t(st.st_size) / 1024 : 0;
    int64_t percent = extractKB > 0 ? sizeKB * 100 / extractKB : 0;
    if (percent > 100)
        percent = 100;
    // In integers: 0.7 * 100 in x87 extended precision is 69.99..., shown as 69.
    UPDTSetProgress('C', int(percent * 70 / 100));
}

// SIGCHLD at its default action and blocked while the decompression runs, so
// that its end can be awaited for a second at a time and its status is ours.
class ChildWaitSignals {
public:
    ChildWaitSignals()
    {
        struct sigaction sa = {};
        sa.sa_handler = SIG_DFL;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGCHLD, &sa, &savedAction_);
        sigemptyset(&chld_);
        sigaddset(&chld_, SIGCHLD);
        sigprocmask(SIG_BLOCK, &chld_, &savedMask_);
    }
    ~ChildWaitSignals()
    {
        // The caller's action first: a SIGCHLD still pending then reaches it
        // (or is dropped when it ignores SIGCHLD), as after any child's end.
        sigaction(SIGCHLD, &savedAction_, nullptr);
        sigprocmask(SIG_SETMASK, &savedMask_, nullptr);
    }
    ChildWaitSignals(const ChildWaitSignals &) = delete;
    ChildWaitSignals &operator=(const ChildWaitSignals &) = delete;
    // Up to one second of real time for a child's end.
    void Await() const
    {
        const struct timespec second = {1, 0};
        sigtimedwait(&chld_, nullptr, &second);
    }

private:
    struct sigaction savedAction_ = {};
    sigset_t savedMask_ = {};
    sigset_t chld_ = {};
};

bool Decompress(const std::string &archive, const std::string &tar, int64_t extractKB)
{
    syslog(LOG_ERR, "%s:%d Decompress hda1.tgz to KestUpgrade.tar", KLIB_SRC, __LINE__);
    ChildWaitSignals signals;
    pid_t pid = KLIBCProcFork();
    if (pid < 0) {
        syslog(LOG_ERR, "%s:%d KLIBCProcFork fail[0x%04X %s:%d]", KLIB_SRC, __LINE__, KLIBCErrGet(),
               KLIBCErrGetFile(), KLIBCErrGetLine());
        return false;
    }
    if (pid == 0) {
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        int fd = open(tar.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0 && dup2(fd, 1) == 1) {
            const char *const argv[] = {kXz, "-cd", archive.c_str(), nullptr};
            execv(kXz, const_cast<char *const *>(argv));
        }
        syslog(LOG_ERR, "%s:%d UPDTExecute(%s -cd %s > %s) fail.", KLIB_SRC, __LINE__, kXz, archive.c_str(),
               tar.c_str());
        _exit(1);
    }
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (r < 0 && errno != EINTR)
            return false;
        ShowProgress(tar, extractKB);
        signals.Await();
    }
}

bool GetGroupInstallTools(const std::string &tar)
{
    if (access(UPDT_GROUP_INSTALL_MARK, F_OK) != 0)
        return true;
    syslog(LOG_ERR, "%s:%d Get tools for group install", KLIB_SRC, __LINE__);
    const char *const tools[] = {kTar, "-xf", tar.c_str(), "-C", gUpdt.szVolume, "sbin/lvm",
                                 "usr/kest/bin/spacetool", nullptr};
    if (!Execute(tools))
        return false;
    const char *const module[] = {kTar, "-xf", tar.c_str(), "-C", gUpdt.szVolume, "lib/modules/dm-mod.ko", nullptr};
    UPDTExecuteArgv(module);
    return true;
}

// Archives of an earlier run, so that the next boot sees only this update's.
bool RemoveStaleArchives()
{
    for (const char *szName : {UPDT_STAGED_TAR, UPDT_STAGED_TGZ}) {
        const std::string path = VolumePath(szName);
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && unlink(path.c_str()) != 0) {
            syslog(LOG_ERR, "%s:%d unlink %s fail [%m]", KLIB_SRC, __LINE__, path.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

int UPDTStageSystemArchive(const UPDTPATCHVER *pPatch, int blDecompress)
{
    if (pPatch == nullptr) {
        syslog(LOG_ERR, "%s:%d bad parameters", KLIB_SRC, __LINE__);
        UPDTStageCleanUp();
        return UPDT_ERR_MOVE_HDA1;
    }
    const std::string archive = InUpdateDir(UPDT_ARCHIVE_NAME);
    struct stat st;
    if (lstat(archive.c_str(), &st) != 0)
        return 0;
    bool ok = RemoveStaleArchives();
    if (ok) {
        if (ChooseDecompress(*pPatch, blDecompress != 0)) {
            const std::string tar = VolumePath(UPDT_STAGED_TAR);
            ok = Decompress(archive, tar, pPatch->extractsize) && GetGroupInstallTools(tar);
        } else {
            ok = MoveArchive(archive);
        }
    }
    if (!ok) {
        UPDTStageCleanUp();
        return UPDT_ERR_MOVE_HDA1;
    }
    return 0;
}
