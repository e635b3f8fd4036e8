#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include "kest/err.h"
#include "kest/proc.h"
#include "kest/updt_copy.h"
#include "updt_check_internal.h"
#include "updt_copy_work_internal.h"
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
    if (Execute(argv))
        return true;
    SetFault(UPDT_ERR_MOVE_HDA1, "the system archive " + archive + " could not be moved to " + target);
    return false;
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

// How long the decompression may take: a fixed start plus a slow rate over
// what it writes (extractsize, or the archive itself when that says more). A
// child that has not ended by then (a stalled read, a stuck tool) is stopped.
int64_t DeadlineSeconds(int64_t extractKB, const struct stat &archive)
{
    constexpr int64_t kStartS = 10;
    constexpr int64_t kSlowKBps = 256;
    const int64_t archiveKB = int64_t(archive.st_size) / 1024;
    int64_t basisKB = extractKB > archiveKB ? extractKB : archiveKB;
    if (basisKB > INT64_MAX / 2)
        basisKB = INT64_MAX / 2;
    return kStartS + basisKB / kSlowKBps;
}

int64_t MonotonicSeconds()
{
    struct timespec ts = {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec);
}

// Runs xz with `mode` over the archive, read from a descriptor opened here
// without following a link (the update directory may be written by others
// than root), its output to `out` (nullptr: /dev/null), in a process group of
// its own, so that the whole of it can be stopped. With an output, the
// decompression progress is shown. true when xz ended with status 0.
bool RunXz(int archiveFd, const struct stat &archive, const char *szMode, const std::string *out, int64_t extractKB,
           const char *szWhat)
{
    const std::string shown = InUpdateDir(UPDT_ARCHIVE_NAME);
    const std::string target = out != nullptr ? *out : std::string("/dev/null");
    ChildWaitSignals signals;
    pid_t pid = KLIBCProcFork();
    if (pid < 0) {
        syslog(LOG_ERR, "%s:%d KLIBCProcFork fail[0x%04X %s:%d]", KLIB_SRC, __LINE__, KLIBCErrGet(),
               KLIBCErrGetFile(), KLIBCErrGetLine());
        return false;
    }
    if (pid == 0) {
        setpgid(0, 0);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        int fd = out != nullptr ? open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644)
                                : open(target.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd >= 0 && dup2(fd, 1) == 1 && lseek(archiveFd, 0, SEEK_SET) == 0 && dup2(archiveFd, 0) == 0) {
            const char *const argv[] = {kXz, szMode, nullptr};
            execv(kXz, const_cast<char *const *>(argv));
        }
        syslog(LOG_ERR, "%s:%d UPDTExecute(%s %s %s > %s) fail.", KLIB_SRC, __LINE__, kXz, szMode, shown.c_str(),
               target.c_str());
        _exit(1);
    }
    setpgid(pid, pid);
    const int64_t limit = DeadlineSeconds(extractKB, archive);
    const int64_t start = MonotonicSeconds();
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (r < 0 && errno != EINTR)
            return false;
        if (MonotonicSeconds() - start >= limit) {
            syslog(LOG_ERR, "%s:%d %s of %s not done within %lld s, stopped", KLIB_SRC, __LINE__, szWhat,
                   shown.c_str(), (long long)limit);
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return false;
        }
        if (out != nullptr)
            ShowProgress(*out, extractKB);
        signals.Await();
    }
}

// The whole file's bytes on the disk: 0, or errno.
int SyncFile(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int err = fsync(fd) == 0 ? 0 : errno;
    close(fd);
    return err;
}

// Decompressed in the copy phase's folder, synced, and only then renamed to
// its staged name: a kill or a failure never leaves a cut archive there.
bool Decompress(int archiveFd, const struct stat &archive, const std::string &tar, int64_t extractKB)
{
    syslog(LOG_ERR, "%s:%d Decompress hda1.tgz to KestUpgrade.tar", KLIB_SRC, __LINE__);
    const std::string work = updt_copy::Dir() + "/" UPDT_STAGED_TAR;
    if (!RunXz(archiveFd, archive, "-cd", &work, extractKB, "decompression")) {
        SetFault(UPDT_ERR_MOVE_HDA1, "the system archive " + InUpdateDir(UPDT_ARCHIVE_NAME) +
                                         " could not be decompressed to " + tar + " (damaged, or the volume is full)");
        return false;
    }
    int err = SyncFile(work);
    if (err == 0 && rename(work.c_str(), tar.c_str()) != 0)
        err = errno;
    if (err == 0 && !updt_unfinished::SyncDir(gUpdt.szVolume))
        err = errno;
    if (err != 0) {
        syslog(LOG_ERR, "%s:%d fail to put %s in place as %s [%s]", KLIB_SRC, __LINE__, work.c_str(), tar.c_str(),
               strerror(err));
        SetFault(UPDT_ERR_MOVE_HDA1, WithErrno("the decompressed archive could not be put in place as " + tar, err));
        return false;
    }
    return true;
}

// The archive staged as it is is read whole first: a cut or damaged one
// would only be found at the next boot, after the images were written. The
// path must still name the file that was tested when it is moved.
bool TestAndMove(int archiveFd, const struct stat &archive, const std::string &path, int64_t extractKB)
{
    if (!RunXz(archiveFd, archive, "-t", nullptr, extractKB, "integrity test")) {
        syslog(LOG_ERR, "%s:%d %s fails its integrity test", KLIB_SRC, __LINE__, path.c_str());
        SetFault(UPDT_ERR_MOVE_HDA1, "the system archive " + path + " fails its integrity test (damaged or cut)");
        return false;
    }
    struct stat now;
    if (lstat(path.c_str(), &now) != 0 || now.st_dev != archive.st_dev || now.st_ino != archive.st_ino) {
        syslog(LOG_ERR, "%s:%d %s was replaced after its integrity test", KLIB_SRC, __LINE__, path.c_str());
        SetFault(UPDT_ERR_MOVE_HDA1, "the system archive " + path + " was replaced after its integrity test");
        return false;
    }
    return MoveArchive(path);
}

// The group-install tools, by their paths in the archive and on the volume.
const char *const kLvm = "sbin/lvm";
const char *const kSpaceTool = "usr/kest/bin/spacetool";
const char *const kModule = "lib/modules/dm-mod.ko";

// The marker counts only as root's own regular file: anyone may write /tmp.
bool GroupInstallMarked()
{
    struct stat st;
    return lstat(UPDT_GROUP_INSTALL_MARK, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0;
}

// The folder of `rel` (its last component left out) under dirFd, each
// component opened without following a link and, with fMake, made 0755 when
// missing: a descriptor, or -1.
int OpenParent(int dirFd, std::string_view rel, bool fMake)
{
    int fd = dup(dirFd);
    size_t pos = 0;
    for (size_t slash; fd >= 0 && (slash = rel.find('/', pos)) != std::string_view::npos; pos = slash + 1) {
        const std::string part(rel.substr(pos, slash - pos));
        if (fMake && mkdirat(fd, part.c_str(), 0755) != 0 && errno != EEXIST) {
            close(fd);
            return -1;
        }
        int next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(fd);
        fd = next;
    }
    return fd;
}

// Moves one unpacked tool into its place on the volume: 1 moved, 0 not
// unpacked, -1 failed. Only a regular file is moved, and never through a link.
int PlaceTool(int tmpFd, int volFd, const char *szRel)
{
    const char *name = strrchr(szRel, '/') + 1;
    int from = OpenParent(tmpFd, szRel, false);
    struct stat st;
    if (from < 0 || fstatat(from, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (from >= 0)
            close(from);
        return 0;
    }
    int to = S_ISREG(st.st_mode) ? OpenParent(volFd, szRel, true) : -1;
    bool ok = to >= 0 && renameat(from, name, to, name) == 0;
    if (!ok)
        syslog(LOG_ERR, "%s:%d fail to place %s on %s [%m]", KLIB_SRC, __LINE__, szRel, gUpdt.szVolume);
    close(from);
    if (to >= 0)
        close(to);
    return ok ? 1 : -1;
}

// Unpacked into a fresh folder in the copy phase's own, then each tool is
// moved into place: a user's link on the volume (usr -> /etc) never leads
// root's writes elsewhere.
bool GetGroupInstallTools(const std::string &tar)
{
    if (!GroupInstallMarked())
        return true;
    syslog(LOG_ERR, "%s:%d Get tools for group install", KLIB_SRC, __LINE__);
    const std::string tmp = updt_copy::Dir() + "/tools";
    if (mkdir(tmp.c_str(), 0700) != 0) {
        syslog(LOG_ERR, "%s:%d fail to create a folder on %s [%m]", KLIB_SRC, __LINE__, gUpdt.szVolume);
        SetFault(UPDT_ERR_MOVE_HDA1,
                 WithErrno(std::string("a folder for the group-install tools cannot be made on ") + gUpdt.szVolume,
                           errno));
        return false;
    }
    bool ok = true;
    const char *const tools[] = {kTar, "-xf", tar.c_str(), "-C", tmp.c_str(), kLvm, kSpaceTool, nullptr};
    if (UPDTExecuteArgv(tools) != 0) {
        syslog(LOG_ERR, "%s:%d UPDTExecute(%s -xf %s -C %s %s %s) fail.", KLIB_SRC, __LINE__, kTar, tar.c_str(),
               gUpdt.szVolume, kLvm, kSpaceTool);
        ok = false;
    }
    if (ok) {
        const char *const module[] = {kTar, "-xf", tar.c_str(), "-C", tmp.c_str(), kModule, nullptr};
        UPDTExecuteArgv(module);
        int tmpFd = open(tmp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int volFd = open(gUpdt.szVolume, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ok = tmpFd >= 0 && volFd >= 0 && PlaceTool(tmpFd, volFd, kLvm) == 1 &&
             PlaceTool(tmpFd, volFd, kSpaceTool) == 1 && PlaceTool(tmpFd, volFd, kModule) >= 0;
        if (tmpFd >= 0)
            close(tmpFd);
        if (volFd >= 0)
            close(volFd);
    }
    KLIBCProcExec("/bin/rm", "-rf", tmp.c_str(), nullptr, nullptr);
    if (!ok)
        SetFault(UPDT_ERR_MOVE_HDA1, "the group-install tools could not be taken from " + tar + " onto " +
                                         gUpdt.szVolume);
    return ok;
}

// Archives of an earlier run, so that the next boot sees only this update's.
bool RemoveStaleArchives()
{
    for (const char *szName : {UPDT_STAGED_TAR, UPDT_STAGED_TGZ}) {
        const std::string path = VolumePath(szName);
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && unlink(path.c_str()) != 0) {
            syslog(LOG_ERR, "%s:%d unlink %s fail [%m]", KLIB_SRC, __LINE__, path.c_str());
            SetFault(UPDT_ERR_MOVE_HDA1, WithErrno("the archive of an earlier update " + path + " cannot be removed", errno));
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
    // What a killed copy phase left in its folder goes first, also when this
    // update stages nothing.
    if (!updt_copy::Clear())
        syslog(LOG_ERR, "%s:%d fail to remove %s [%m]", KLIB_SRC, __LINE__, updt_copy::Dir().c_str());
    const std::string archive = InUpdateDir(UPDT_ARCHIVE_NAME);
    struct stat st;
    if (lstat(archive.c_str(), &st) != 0)
        return 0;
    // Only a regular file: a FIFO or a device would be read without end, and
    // a link could name anything.
    const int fd = UPDTOpenRegular(archive.c_str());
    bool ok = fd >= 0 && fstat(fd, &st) == 0;
    if (!ok) {
        syslog(LOG_ERR, "%s:%d %s is not a regular file", KLIB_SRC, __LINE__, archive.c_str());
        SetFault(UPDT_ERR_MOVE_HDA1, "the system archive " + archive + " is not a regular file");
    }
    ok = ok && RemoveStaleArchives();
    if (ok) {
        if (ChooseDecompress(*pPatch, blDecompress != 0)) {
            const std::string tar = VolumePath(UPDT_STAGED_TAR);
            if (!updt_copy::Make()) {
                syslog(LOG_ERR, "%s:%d fail to make %s [%m]", KLIB_SRC, __LINE__, updt_copy::Dir().c_str());
                SetFault(UPDT_ERR_MOVE_HDA1, WithErrno("the folder " + updt_copy::Dir() + " cannot be made", errno));
                ok = false;
            }
            ok = ok && Decompress(fd, st, tar, pPatch->extractsize) && GetGroupInstallTools(tar);
            if (!updt_copy::Clear())
                syslog(LOG_ERR, "%s:%d fail to remove %s [%m]", KLIB_SRC, __LINE__, updt_copy::Dir().c_str());
        } else {
            ok = TestAndMove(fd, st, archive, pPatch->extractsize);
        }
    }
    if (fd >= 0)
        close(fd);
    if (!ok) {
        UPDTStageCleanUp();
        return UPDT_ERR_MOVE_HDA1;
    }
    return 0;
}
