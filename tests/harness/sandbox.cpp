// Builds the throwaway root every test runs in and chroots into it.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <net/if.h>
#include <sched.h>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "harness_internal.h"
#include "kest/plat_time.h"

namespace harness::detail {

LoopGeometry g_loop;
MkfsTools g_mkfs;
int g_ip = -1;

bool SetupFailed(const std::string& step)
{
    int e = errno;
    std::fprintf(stderr,
                 "harness: cannot build the test sandbox, no test is run: %s: %s (errno %d)\n",
                 step.c_str(), std::strerror(e), e);
    return false;
}

namespace {

// Where the staging tmpfs (overlay upper layer and the new root) is mounted in
// the private namespace; the real folder underneath is never written.
constexpr const char* kStage = "/tmp";
const std::string kRoot = std::string(kStage) + "/root";

bool MountFs(const char* type, const std::string& target, unsigned long flags, const char* data)
{
    if (mount(type, target.c_str(), type, flags, data) == 0)
        return true;
    return SetupFailed(std::string("mount ") + type + " on " + target);
}

bool MakeDirsNoThrow(const std::string& path, mode_t mode)
{
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/')
            continue;
        std::string part = path.substr(0, pos);
        if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST)
            return SetupFailed("mkdir " + part);
    }
    return true;
}

struct Node {
    std::string name;
    struct stat st;
};

// The device nodes the sandbox's /dev offers, as the host has them.
bool CollectNodes(std::vector<Node>& nodes)
{
    static const char* const fixed[] = {"null", "zero", "full", "random", "urandom", "tty", "loop-control"};
    for (const char* name : fixed) {
        Node n{name, {}};
        if (stat(("/dev/" + n.name).c_str(), &n.st) != 0)
            return SetupFailed("stat /dev/" + n.name);
        nodes.push_back(n);
    }
    // Optional: tun devices for the network tests.
    Node tun{"net/tun", {}};
    if (stat("/dev/net/tun", &tun.st) == 0 && S_ISCHR(tun.st.st_mode))
        nodes.push_back(tun);
    DIR* dir = opendir("/dev");
    if (!dir)
        return SetupFailed("opendir /dev");
    bool geometry = false;
    while (dirent* e = readdir(dir)) {
        const char* digits = e->d_name + 4;
        if (std::strncmp(e->d_name, "loop", 4) != 0 || *digits == '\0' ||
            std::strspn(digits, "0123456789") != std::strlen(digits))
            continue;
        Node n{e->d_name, {}};
        if (stat(("/dev/" + n.name).c_str(), &n.st) != 0 || !S_ISBLK(n.st.st_mode))
            continue;
        nodes.push_back(n);
        unsigned long number = std::strtoul(digits, nullptr, 10);
        if (!geometry && number > 0 && minor(n.st.st_rdev) % number == 0) {
            unsigned per = minor(n.st.st_rdev) / unsigned(number);
            if (per != 0 && (per & (per - 1)) == 0) {
                g_loop.major = major(n.st.st_rdev);
                g_loop.part_shift = unsigned(__builtin_ctz(per));
                geometry = true;
            }
        }
    }
    closedir(dir);
    return true;
}

// A device node in the new /dev: the same numbers, mode and owner as the host's;
// a bind of the host node where mknod is refused.
bool AddNode(const Node& n)
{
    std::string path = kRoot + "/dev/" + n.name;
    if (mknod(path.c_str(), n.st.st_mode, n.st.st_rdev) == 0) {
        if (chmod(path.c_str(), n.st.st_mode & 07777) != 0 || chown(path.c_str(), n.st.st_uid, n.st.st_gid) != 0)
            return SetupFailed("set mode of " + path);
        return true;
    }
    int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return SetupFailed("mknod " + path);
    close(fd);
    if (mount(("/dev/" + n.name).c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return SetupFailed("bind /dev/" + n.name + " on " + path);
    return true;
}

bool BuildDev(const std::vector<Node>& nodes)
{
    std::string dev = kRoot + "/dev";
    if (!MountFs("tmpfs", dev, MS_NOSUID | MS_NOEXEC, "mode=0755"))
        return false;
    if (mkdir((dev + "/net").c_str(), 0755) != 0)
        return SetupFailed("mkdir " + dev + "/net");
    for (const Node& n : nodes)
        if (!AddNode(n))
            return false;
    static const char* const links[][2] = {
        {"/proc/self/fd", "fd"}, {"/proc/self/fd/0", "stdin"}, {"/proc/self/fd/1", "stdout"},
        {"/proc/self/fd/2", "stderr"}};
    for (const auto& l : links)
        if (symlink(l[0], (dev + "/" + l[1]).c_str()) != 0)
            return SetupFailed("symlink " + dev + "/" + l[1]);
    std::string shm = dev + "/shm";
    if (mkdir(shm.c_str(), 01777) != 0 || chmod(shm.c_str(), 01777) != 0)
        return SetupFailed("mkdir " + shm);
    return true;
}

struct ProjectDir {
    std::string path;
    int fd = -1;
    bool bind = false;
};

unsigned long long MountId(int dirfd, const char* path, bool& known)
{
    struct statx sx;
    int flags = *path ? 0 : AT_EMPTY_PATH;
    if (statx(dirfd, path, flags, STATX_MNT_ID, &sx) != 0 || !(sx.stx_mask & STATX_MNT_ID)) {
        known = false;
        return 0;
    }
    return sx.stx_mnt_id;
}

// The machine's own appliance paths, hidden in the sandbox so that nothing an
// appliance or an earlier run left on the machine changes a result. A name
// ending in '*' stands for every entry of its folder that starts so.
constexpr const char* kHiddenPaths[] = {"/etc/kest*", "/usr/kest", "/volume*"};
// Shown as empty folders, since the code writes into them.
constexpr const char* kEmptiedFolders[] = {"/var/log"};

bool UnderPattern(const std::string& path, std::string_view pattern)
{
    if (pattern.ends_with('*'))
        return path.starts_with(pattern.substr(0, pattern.size() - 1));
    return path.starts_with(pattern) && (path.size() == pattern.size() || path[pattern.size()] == '/');
}

// Folders the sandbox mounts its own file systems on, or hides.
bool CoveredBySandbox(const std::string& path)
{
    for (const char* top : {"/tmp", "/run", "/dev", "/sys", "/proc"})
        if (UnderPattern(path, top))
            return true;
    for (const char* hidden : kHiddenPaths)
        if (UnderPattern(path, hidden))
            return true;
    for (const char* emptied : kEmptiedFolders)
        if (UnderPattern(path, emptied))
            return true;
    return false;
}

// The upper layer's copy of a folder of the host (and of its parents), with the
// host's mode and owner, which the overlay then shows.
bool UpperFolderLike(const std::string& upper, const std::string& path)
{
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/')
            continue;
        std::string part = path.substr(0, pos), copy = upper + part;
        struct stat st;
        if (stat(part.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            st.st_mode = S_IFDIR | 0755, st.st_uid = 0, st.st_gid = 0;
        if (mkdir(copy.c_str(), 0700) != 0) {
            if (errno != EEXIST)
                return SetupFailed("mkdir " + copy);
            continue;
        }
        if (chown(copy.c_str(), st.st_uid, st.st_gid) != 0 || chmod(copy.c_str(), st.st_mode & 07777) != 0)
            return SetupFailed("set mode of " + copy);
    }
    return true;
}

// Overlay whiteouts and opaque folders in the upper layer, made before the
// overlay is mounted: the host's entries vanish and nothing of them is copied.
bool HideHostAppliancePaths(const std::string& upper)
{
    std::vector<std::string> names;
    for (std::string_view pattern : kHiddenPaths) {
        if (!pattern.ends_with('*')) {
            if (faccessat(AT_FDCWD, std::string(pattern).c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0)
                names.emplace_back(pattern);
            continue;
        }
        size_t slash = pattern.rfind('/');
        std::string folder(pattern.substr(0, slash ? slash : 1));
        std::string_view prefix = pattern.substr(slash + 1, pattern.size() - slash - 2);
        DIR* dir = opendir(folder.c_str());
        if (!dir)
            continue;
        while (dirent* e = readdir(dir))
            if (std::string_view(e->d_name).starts_with(prefix))
                names.push_back((slash ? folder : "") + "/" + e->d_name);
        closedir(dir);
    }
    for (const std::string& name : names) {
        std::string whiteout = upper + name;
        if (!UpperFolderLike(upper, name.substr(0, name.rfind('/'))))
            return false;
        if (mknod(whiteout.c_str(), S_IFCHR | 0000, makedev(0, 0)) != 0)
            return SetupFailed("hide " + name);
    }
    for (const char* folder : kEmptiedFolders) {
        std::string copy = upper + folder;
        if (!UpperFolderLike(upper, folder))
            return false;
        if (setxattr(copy.c_str(), "trusted.overlay.opaque", "y", 1, 0) != 0)
            return SetupFailed(std::string("empty ") + folder);
    }
    return true;
}

// The overlay shows only the root file system, and the sandbox's own /tmp and
// /run hide what is under them: project folders on other mounts or under those
// are bound in read-only at the same paths.
bool OpenProjectDirs(std::vector<ProjectDir>& dirs)
{
    bool known = true;
    unsigned long long root_id = MountId(AT_FDCWD, "/", known);
    struct stat root_st;
    if (stat("/", &root_st) != 0)
        return SetupFailed("stat /");
    for (const std::string& folder : {SourceDir(), BinaryDir()}) {
        const char* path = folder.c_str();
        ProjectDir d;
        char* real = realpath(path, nullptr);
        if (!real)
            return SetupFailed(std::string("find project folder ") + path);
        d.path = real;
        free(real);
        d.fd = open(d.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (d.fd < 0)
            return SetupFailed("open project folder " + d.path);
        bool this_known = known;
        unsigned long long id = MountId(d.fd, "", this_known);
        struct stat st;
        if (fstat(d.fd, &st) != 0)
            return SetupFailed("stat " + d.path);
        d.bind = (this_known ? id != root_id : st.st_dev != root_st.st_dev) || CoveredBySandbox(d.path);
        dirs.push_back(d);
    }
    return true;
}

bool BindProjectDirs(std::vector<ProjectDir>& dirs)
{
    for (ProjectDir& d : dirs) {
        if (d.bind) {
            std::string target = kRoot + d.path;
            std::string source = "/proc/self/fd/" + std::to_string(d.fd);
            if (!MakeDirsNoThrow(target, 0755))
                return false;
            if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
                return SetupFailed("bind " + d.path);
            if (mount(nullptr, target.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
                return SetupFailed("make " + d.path + " read-only");
        }
        close(d.fd);
        d.fd = -1;
    }
    return true;
}

bool BringUpLoopback()
{
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return SetupFailed("socket for lo");
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    if (ok) {
        ifr.ifr_flags = short(ifr.ifr_flags | IFF_UP);
        ok = ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    }
    if (!ok)
        SetupFailed("bring up lo");
    close(s);
    return ok;
}

bool WriteSmallFile(const std::string& path, const std::string& text)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return SetupFailed("open " + path);
    bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
    if (!ok)
        SetupFailed("write " + path);
    close(fd);
    return ok;
}

int g_log_fd = -1;

// A datagram socket at /dev/log, as syslogd would have; the harness keeps it.
bool OpenLogSocket()
{
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return SetupFailed("socket for /dev/log");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, "/dev/log");
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || chmod("/dev/log", 0666) != 0) {
        SetupFailed("bind /dev/log");
        close(fd);
        return false;
    }
    int size = 8 << 20;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    g_log_fd = fd;
    return true;
}

int OpenTool(const char* name)
{
    for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
        int fd = open((std::string(dir) + name).c_str(), O_PATH | O_CLOEXEC);
        if (fd >= 0)
            return fd;
    }
    return -1;
}

}  // namespace

// Set once the sandbox is built: the inode of its mount namespace. A process
// exec'd inside inherits it and can tell it still runs in that sandbox.
constexpr const char* kSandboxVariable = "KEST_HARNESS_SANDBOX";

std::string MountNamespace()
{
    struct stat st;
    if (stat("/proc/self/ns/mnt", &st) != 0)
        return "";
    return std::to_string(st.st_ino);
}

// The root, named so that qemu-user's -L prefix does not turn "/" into its sysroot.
constexpr const char* kRootOfThisProcess = "/proc/self/root/";

bool InSandbox()
{
    struct statfs root;
    char name[256] = {};
    const char* mark = getenv(kSandboxVariable);
    bool ok = mark && *mark && MountNamespace() == mark && statfs(kRootOfThisProcess, &root) == 0 &&
              root.f_type == OVERLAYFS_SUPER_MAGIC && gethostname(name, sizeof name - 1) == 0 &&
              std::strcmp(name, kHostName) == 0;
    if (!ok) {
        errno = EPERM;
        SetupFailed("not inside the test sandbox");
    }
    return ok;
}

bool EnterSandbox()
{
    if (geteuid() != 0) {
        errno = EPERM;
        return SetupFailed("the tests must run as root");
    }
    std::vector<Node> nodes;
    std::vector<ProjectDir> project;
    if (!CollectNodes(nodes))
        return false;
    g_mkfs.ext4 = OpenTool("mkfs.ext4");
    g_mkfs.vfat = OpenTool("mkfs.vfat");
    g_ip = OpenTool("ip");

    if (unshare(CLONE_NEWNS | CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWNET) != 0)
        return SetupFailed("unshare mount, UTS, IPC and network namespaces");
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return SetupFailed("make every mount private");
    // Opened in the new namespace (a bind needs a mount of its own namespace),
    // before the staging tmpfs can hide them.
    if (!OpenProjectDirs(project))
        return false;

    // Copy-on-write root: the real / under a tmpfs upper layer.
    std::string upper = std::string(kStage) + "/upper", work = std::string(kStage) + "/work";
    if (!MountFs("tmpfs", kStage, 0, "mode=0755"))
        return false;
    for (const std::string& d : {upper, work, kRoot})
        if (mkdir(d.c_str(), 0755) != 0)
            return SetupFailed("mkdir " + d);
    if (!HideHostAppliancePaths(upper))
        return false;
    std::string options = "lowerdir=/,upperdir=" + upper + ",workdir=" + work;
    if (mount("overlay", kRoot.c_str(), "overlay", 0, options.c_str()) != 0)
        return SetupFailed("mount overlay over / on " + kRoot);

    if (!BuildDev(nodes))
        return false;
    // The process table of the sandbox's own PID namespace, not the host's.
    if (mount("proc", (kRoot + "/proc").c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
        return SetupFailed("mount a fresh /proc");
    if (!MountFs("tmpfs", kRoot + "/sys", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=0755") ||
        !MountFs("tmpfs", kRoot + "/tmp", MS_NOSUID | MS_NODEV, "mode=1777") ||
        !MountFs("tmpfs", kRoot + "/run", MS_NOSUID | MS_NODEV, "mode=0755"))
        return false;
    // sysfs always lists its block devices, none or many.
    std::string sys_block = kRoot + "/sys/block";
    if (mkdir(sys_block.c_str(), 0755) != 0)
        return SetupFailed("mkdir " + sys_block);
    std::string run_lock = kRoot + "/run/lock";
    if (mkdir(run_lock.c_str(), 01777) != 0 || chmod(run_lock.c_str(), 01777) != 0)
        return SetupFailed("mkdir " + run_lock);
    if (!BindProjectDirs(project))
        return false;

    if (sethostname(kHostName, std::strlen(kHostName)) != 0)
        return SetupFailed("set the host name");
    if (!BringUpLoopback())
        return false;
    // Many log lines may wait unread in /dev/log before the harness drains them.
    if (!WriteSmallFile("/proc/sys/net/unix/max_dgram_qlen", "4096"))
        return false;

    if (chroot(kRoot.c_str()) != 0)
        return SetupFailed("chroot " + kRoot);
    if (chdir("/") != 0)
        return SetupFailed("chdir / in the sandbox");

    std::string state = kStateDir;
    if (!MakeDirsNoThrow(state + "/fakes", 0755) || !MakeDirsNoThrow(state + "/img", 0755) ||
        !MakeDirsNoThrow(KPLAT_DIR, 0755) || !WriteSmallFile(KPLAT_DIR "/sleep_instant", ""))
        return false;
    if (!OpenLogSocket())
        return false;
    std::string mark = MountNamespace();
    if (mark.empty() || setenv(kSandboxVariable, mark.c_str(), 1) != 0)
        return SetupFailed("mark the sandbox");
    return true;
}

bool StartSandboxLog(bool drainThread)
{
    if (g_log_fd < 0 || !StartSyslogCapture(g_log_fd, drainThread))
        return SetupFailed("start draining /dev/log");
    return true;
}

std::string EmulatorRelayPath()
{
    return std::string(kStateDir) + "/emulated-self";
}

bool WriteEmulatorRelay(const std::string& emulator, const std::string& program)
{
    char* real = realpath(program.c_str(), nullptr);
    if (!real)
        return SetupFailed("find the test program " + program);
    std::string text = "#!/bin/sh\nexec " + emulator + " '" + real + "' \"$@\"\n";
    free(real);
    return WriteSmallFile(EmulatorRelayPath(), text) && chmod(EmulatorRelayPath().c_str(), 0755) == 0;
}

}  // namespace harness::detail
