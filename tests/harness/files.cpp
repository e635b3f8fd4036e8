// File helpers: write, read, mount fixtures over system entries.
#include <cerrno>
#include <cstring>
#include <sys/statfs.h>
#include <linux/magic.h>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "harness.h"
#include "harness_internal.h"

namespace harness {

namespace detail {

// Writes, reads and tests files, binds fixtures over system paths, and finds the project's source
// and build folders. A failed step ends in a Fail overload, which throws, so callers need no
// status checks; ReadFile is the exception and answers with an empty string when it cannot open
// the file. MountOver leans on EnsureEntry for something to mount on, and EnsureEntry calls
// ShadowDir when a folder refuses a new entry. The folder lookup runs once and is shared by
// SourceDir, BinaryDir and BuiltFile.
void Fail(const std::string& what, int err)
{
    throw std::runtime_error("harness: " + what + ": " + std::strerror(err));
}

void Fail(const std::string& what)
{
    throw std::runtime_error("harness: " + what);
}

// "/a/b" gives "/a", "/a" gives "/", and a bare "a" gives ".", so the result is never empty and
// can go straight to MakeDirs.
std::string DirName(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

void MakeDirs(const std::string& path, mode_t mode)
{
    // Starting at 1 keeps the leading slash from yielding an empty name: "/a/b" makes "/a" at 2
    // and "/a/b" at 4.
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/')
            continue;
        std::string part = path.substr(0, pos);
        if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST)
            Fail("mkdir " + part, errno);
    }
    // EEXIST above also covers a plain file of that name, so the end result is checked; stat
    // follows links, so a link to a folder passes.
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        Fail("not a folder: " + path);
}

}  // namespace detail

using detail::Fail;

void WriteFile(const std::string& path, std::string_view content, mode_t mode, uid_t uid, gid_t gid)
{
    detail::MakeDirs(detail::DirName(path));
    // The mode given here counts only for a new file and is cut by the umask; the fchmod below
    // makes it exact. An existing file keeps its inode, and a symbolic link is written through.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode & 07777);
    if (fd < 0)
        Fail("open " + path, errno);
    size_t done = 0;
    while (done < content.size()) {
        ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Saved first, since close may change errno.
            int e = errno;
            close(fd);
            Fail("write " + path, e);
        }
        done += size_t(n);
    }
    // Owner first: chown clears set-id bits that mode may ask for.
    if (fchown(fd, uid, gid) != 0 || fchmod(fd, mode & 07777) != 0) {
        int e = errno;
        close(fd);
        Fail("set owner and mode of " + path, e);
    }
    if (close(fd) != 0)
        Fail("close " + path, errno);
}

// Reads until end of file instead of asking for the size, which procfs files report as 0.
std::string ReadFile(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "";
    std::string text;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buf, size_t(n));
    }
    close(fd);
    return text;
}

bool Exists(const std::string& path)
{
    // lstat does not follow links, so a dangling symbolic link exists too.
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

namespace {

// Replaces a folder that cannot hold new entries (procfs, sysfs) by a tmpfs of
// symbolic links to what it held, which stays reachable under kStateDir.
void ShadowDir(const std::string& dir)
{
    static unsigned count = 0;
    std::string hidden = std::string(detail::kStateDir) + "/shadow/" + std::to_string(count++);
    detail::MakeDirs(hidden);
    // The bind comes before the tmpfs: once that covers dir, the old entries have no path left to
    // bind from. MS_REC takes along the mounts below dir.
    if (mount(dir.c_str(), hidden.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
        Fail("bind " + dir + " on " + hidden, errno);
    if (mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0)
        Fail("mount tmpfs over " + dir, errno);
    DIR* d = opendir(hidden.c_str());
    if (!d)
        Fail("opendir " + hidden, errno);
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        if (symlink((hidden + "/" + name).c_str(), (dir + "/" + name).c_str()) != 0) {
            int err = errno;
            closedir(d);
            Fail("symlink " + dir + "/" + name, err);
        }
    }
    closedir(d);
}

// On failure errno is left as the failed call set it, for the caller's message. An entry that
// already exists counts as made.
bool Create(const std::string& path, bool dir)
{
    if (dir)
        return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno == EEXIST;
    close(fd);
    return true;
}

// Works upwards to the first folder that exists, then creates downwards. For a missing
// /proc/sys/a/b, the mkdir of /proc/sys/a fails, /proc/sys is shadowed and the mkdir repeated; b
// then goes into the new tmpfs without another shadow.
void EnsureEntry(const std::string& path, bool dir)
{
    struct stat st;
    if (lstat(path.c_str(), &st) == 0)
        return;
    std::string parent = detail::DirName(path);
    if (parent != path)
        EnsureEntry(parent, true);
    if (Create(path, dir))
        return;
    ShadowDir(parent);
    if (!Create(path, dir))
        Fail("create " + path, errno);
}

}  // namespace

void MountOver(const std::string& fixture, const std::string& target)
{
    // The fixture's kind decides what EnsureEntry makes, as a bind needs a folder on a folder or a
    // file on a file.
    struct stat st;
    if (stat(fixture.c_str(), &st) != 0)
        Fail("fixture " + fixture, errno);
    if (target.empty() || target[0] != '/')
        Fail("target must be an absolute path: " + target);
    std::string where = target;
    // /proc/net is the process's own /proc/<pid>/net, whose entries drop a bind
    // mount at their next lookup: that folder becomes a tmpfs of links first
    // (for this process only), and the entry a file of its own.
    for (const char* prefix : {"/proc/net/", "/proc/self/net/"}) {
        // In process 2, "/proc/net/route" has n = 10 and becomes "/proc/2/net/route".
        size_t n = std::strlen(prefix);
        if (target.compare(0, n, prefix) != 0 || target.size() == n)
            continue;
        std::string net_dir = "/proc/" + std::to_string(getpid()) + "/net";
        struct statfs fs;
        if (statfs(net_dir.c_str(), &fs) != 0)
            Fail("statfs " + net_dir, errno);
        // Already a tmpfs after an earlier fixture, which must not be shadowed again.
        if (fs.f_type != TMPFS_MAGIC)
            ShadowDir(net_dir);
        where = net_dir + "/" + target.substr(n);
        // Fails harmlessly when nothing is mounted. It has to precede the unlink, which refuses a
        // mount point.
        umount2(where.c_str(), MNT_DETACH); // an earlier fixture of this entry
        // Removes the link ShadowDir left; mount would follow it to the kernel's own entry.
        if (unlink(where.c_str()) != 0 && errno != ENOENT)
            Fail("unlink " + where, errno);
        break;
    }
    EnsureEntry(where, S_ISDIR(st.st_mode));
    if (mount(fixture.c_str(), where.c_str(), nullptr, MS_BIND, nullptr) != 0)
        Fail("bind " + fixture + " over " + target, errno);
}

namespace {

struct ProjectPaths {
    std::string source, binary;
};

// The build folder is the first folder above the running program that holds
// CMakeCache.txt, and the cache names the source folder. Found once, before
// the sandbox is entered (its root shows the same paths).
const ProjectPaths& Paths()
{
    // If the lambda throws, the static stays unset and the next call searches again.
    static const ProjectPaths paths = [] {
        ProjectPaths p;
        char exe[4096];
        ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n <= 0)
            throw std::runtime_error("cannot read /proc/self/exe");
        // readlink adds no terminating NUL, so the length comes from n.
        std::string dir(exe, size_t(n));
        // Each round cuts the last component: "/b/tests/t" tries "/b/tests", then "/b". The root
        // itself is not tried.
        for (size_t slash; (slash = dir.rfind('/')) != std::string::npos && slash > 0;) {
            dir.resize(slash);
            if (access((dir + "/CMakeCache.txt").c_str(), R_OK) != 0)
                continue;
            p.binary = dir;
            const std::string text = ReadFile(dir + "/CMakeCache.txt");
            // The leading newline ties the match to the start of a line.
            static const char kKey[] = "\nCMAKE_HOME_DIRECTORY:INTERNAL=";
            size_t at = text.find(kKey);
            if (at == std::string::npos)
                throw std::runtime_error(dir + "/CMakeCache.txt names no source folder");
            at += sizeof kKey - 1;
            p.source = text.substr(at, text.find('\n', at) - at);
            return p;
        }
        throw std::runtime_error(std::string("no build folder above ") + std::string(exe, size_t(n)));
    }();
    return paths;
}

}  // namespace

std::string SourceDir()
{
    return Paths().source;
}

std::string BinaryDir()
{
    return Paths().binary;
}

const char* BuiltFile(const char* szRelative)
{
    // Interned: callers keep the pointer as a literal's.
    static std::mutex lock;
    // A set's nodes stay put as it grows, so pointers handed out earlier remain valid; a repeated
    // name returns the same pointer.
    static std::set<std::string> names;
    std::lock_guard<std::mutex> hold(lock);
    return names.insert(BinaryDir() + "/" + szRelative).first->c_str();
}

}  // namespace harness
