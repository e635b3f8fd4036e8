/*
 * Checks the sandbox and its helpers from inside. The isolation cases look at namespaces,
 * processes, /dev, /proc, /sys and the overlay root; the others call a harness function and then
 * judge the result through system calls, real child programs or a second helper. Many cases count
 * on a fresh sandbox, with /tmp, /var/log or the syslog still empty, and leave their files and
 * mounts behind. Some HostIsolation cases read HARNESS_ variables that describe things on the
 * host; the checks that need a host process or semaphore are passed over when theirs is not set.
 */
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <net/if.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/sem.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include "harness.h"
#include "kest/plat_time.h"

namespace {

// The status is the exit code after a normal exit. It stays -1 when the program could not be
// started, and after death by a signal it is the raw wait status, such as 9 for SIGKILL.
struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a program with its output in files, so large outputs never block it.
Result RunProgram(const std::vector<std::string>& args)
{
    // Numbers the output files, run0, run1 and so on, so a later call does not overwrite what an
    // earlier one left in /tmp.
    static int n = 0;
    std::string out = "/tmp/run" + std::to_string(n) + ".out", err = "/tmp/run" + std::to_string(n) + ".err";
    ++n;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The files are opened in the child as its descriptors 1 and 2; the test's own output is not
    // redirected.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    // The interface wants char* but does not write to the strings, and args outlives the call.
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Result r;
    pid_t pid;
    // posix_spawnp returns an error number, 0 for success, and looks a name without a slash up in
    // PATH, which lets a test run plain "mount" or "logger".
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0 &&
        waitpid(pid, &r.status, 0) == pid && WIFEXITED(r.status))
        r.status = WEXITSTATUS(r.status);
    posix_spawn_file_actions_destroy(&actions);
    // Read after the wait, so the program has written what it was going to write.
    r.out = harness::ReadFile(out);
    r.err = harness::ReadFile(err);
    return r;
}

// Lists a folder without . and .., sorted. A folder that cannot be opened gives the same empty
// list as an empty one, so a test that needs the folder to exist must check that separately.
std::vector<std::string> Entries(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
    }
    // Sorted as text, so "10" comes before "2"; a list of process numbers to compare with must be
    // sorted the same way.
    std::sort(names.begin(), names.end());
    return names;
}

// The inode behind /proc/PID/ns/KIND identifies a namespace: equal numbers mean that both
// processes share it. A failed stat is reported and gives 0.
ino_t NamespaceOf(const std::string& pid, const char* kind)
{
    struct stat st {};
    EXPECT_EQ(stat(("/proc/" + pid + "/ns/" + kind).c_str(), &st), 0) << kind;
    return st.st_ino;
}

std::string ExeDir()
{
    // readlink adds no NUL; the zeroed buffer and the byte held back supply it.
    char exe[PATH_MAX] = {};
    EXPECT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    return std::string(exe).substr(0, std::string(exe).rfind('/'));
}

// The tab and newline around the name make it match whole: "ext" does not match the line of ext4.
bool KernelHas(const std::string& fstype)
{
    return harness::ReadFile("/proc/filesystems").find("\t" + fstype + "\n") != std::string::npos;
}

}  // namespace

// --- isolation ------------------------------------------------------------------

// Run also by host_check.sh, which then looks for the probe files on the host.
TEST(HostIsolation, WritesStayInTheSandbox)
{
    // host_check.sh can choose the name, so that it knows what to look for on the host later.
    const char* env = std::getenv("HARNESS_PROBE");
    std::string probe = env ? env : "kest_harness_probe";
    std::string exe_dir = ExeDir();

    // "/proc/self/root/": under qemu-user -L, "/" would name the sysroot.
    struct statfs root;
    ASSERT_EQ(statfs("/proc/self/root/", &root), 0);
    EXPECT_EQ(root.f_type, OVERLAYFS_SUPER_MAGIC);

    // host_check.sh looks for these files on the host afterwards.
    for (const std::string& dir : {std::string("/etc"), harness::SourceDir(), exe_dir}) {
        std::string path = dir + "/" + probe;
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Creating the file may fail in one way only, with EROFS; where it succeeds, the content
        // must read back.
        if (fd >= 0) {
            EXPECT_EQ(write(fd, "probe", 5), 5);
            close(fd);
            EXPECT_EQ(harness::ReadFile(path), "probe") << path;
        } else {
            EXPECT_EQ(errno, EROFS) << path;  // a project folder bound in read-only
        }
    }
    // Files of the host read through; changes stay here.
    ASSERT_TRUE(harness::Exists("/etc/passwd"));
    std::string passwd = harness::ReadFile("/etc/passwd");
    // Rewrites a file that comes from the host's layer. The overlay then keeps the changed copy in
    // the sandbox, which the next line reads back.
    harness::WriteFile("/etc/passwd", passwd + probe + ":x:4242:4242::/:/bin/sh\n");
    EXPECT_EQ(harness::ReadFile("/etc/passwd"), passwd + probe + ":x:4242:4242::/:/bin/sh\n");
}

// Run also by host_check.sh, which first puts files of its own in those places
// on the host.
TEST(HostIsolation, AppliancePathsOfTheHostAreHidden)
{
    struct stat st;
    // lstat does not follow links, so a symlink in place of the folder would fail the check.
    ASSERT_EQ(lstat("/var/log", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Entries also answers an empty list for a missing folder, which is why the folder itself is
    // checked first.
    EXPECT_EQ(Entries("/var/log"), std::vector<std::string>{});
    EXPECT_NE(lstat("/usr/kest", &st), 0);
    // Only the probe that WritesStayInTheSandbox wrote in this sandbox.
    const char* env = std::getenv("HARNESS_PROBE");
    std::string own_probe = env ? env : "kest_harness_probe";
    // rfind(prefix, 0) is 0 just when the name starts with the prefix. In /etc "kestinfo.conf"
    // would therefore fail, while "passwd" passes.
    for (const auto& [dir, prefix] : {std::pair{"/etc", "kest"}, std::pair{"/", "volume"}})
        for (const std::string& name : Entries(dir))
            EXPECT_TRUE(name.rfind(prefix, 0) != 0 || name == own_probe) << dir << " shows " << name;

    // What the code makes there is its own.
    harness::WriteFile("/var/log/kestupdate.log", "run\n");
    // Must come after the listing above, which would otherwise report this file as one of the
    // host's.
    harness::WriteFile("/etc/kestinfo.conf", "x=1\n");
    EXPECT_EQ(Entries("/var/log"), std::vector<std::string>{"kestupdate.log"});
    EXPECT_EQ(harness::ReadFile("/etc/kestinfo.conf"), "x=1\n");
}

// Run also by host_check.sh, with a process of the host to look for.
TEST(HostIsolation, OwnProcessTable)
{
    // Process 1 is the harness's own (this program, under the emulator where
    // there is one), which started this test process.
    std::string self = ExeDir();
    char exe[PATH_MAX] = {};
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    // What follows the folder and its slash: the bare name of this program.
    std::string name = std::string(exe).substr(self.size() + 1);
    std::string init = harness::ReadFile("/proc/1/cmdline");
    // Searched for anywhere in the command line, because under an emulator the emulator's own name
    // comes first.
    EXPECT_NE(init.find(name), std::string::npos) << init;
    EXPECT_EQ(getppid(), 1);
    struct statfs fs;
    ASSERT_EQ(statfs("/proc", &fs), 0);
    EXPECT_EQ(fs.f_type, PROC_SUPER_MAGIC);

    // Every process listed is of this PID namespace: process 1, this one, and
    // a child it starts; no other.
    pid_t child = fork();
    // The child only waits, so that it is certain to be listed while /proc is read.
    if (child == 0) {
        pause();
        _exit(0);
    }
    ASSERT_GT(child, 0);
    ino_t own = NamespaceOf("self", "pid");
    std::vector<std::string> pids;
    // Entries of /proc made up of digits alone are processes; the others, such as "self" or
    // "meminfo", are passed over.
    for (const std::string& name : Entries("/proc"))
        if (name.find_first_not_of("0123456789") == std::string::npos) {
            pids.push_back(name);
            EXPECT_EQ(NamespaceOf(name, "pid"), own) << name;
        }
    std::vector<std::string> expect = {"1", std::to_string(getpid()), std::to_string(child)};
    // Sorted as text to agree with Entries: processes 1, 2 and 10 are expected as 1, 10, 2.
    std::sort(expect.begin(), expect.end());
    EXPECT_EQ(pids, expect);
    // Ended and reaped here, or the search for leftovers further down would count it.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);

    // The host's process (host_check.sh starts one) can be neither seen nor signalled.
    if (const char* host = std::getenv("HARNESS_HOST_PID")) {
        pid_t pid = pid_t(std::atoi(host));
        ASSERT_GT(pid, 0);
        errno = 0;
        // Signal 0 sends nothing and just asks whether the process can be reached. ESRCH is the
        // answer wanted: EPERM would mean that it is visible but belongs to someone else.
        EXPECT_EQ(kill(pid, 0), -1);
        EXPECT_EQ(errno, ESRCH);
        EXPECT_FALSE(harness::Exists("/proc/" + std::to_string(pid)));
    }

    // An orphan goes to process 1, which reaps it: no zombie stays.
    pid_t middle = fork();
    // The middle process forks once more and exits at once, which leaves its child without a
    // parent.
    if (middle == 0) {
        if (fork() == 0)
            _exit(0);
        _exit(0);
    }
    ASSERT_GT(middle, 0);
    // Reaps the middle process, so that what may still be listed is the orphan.
    waitpid(middle, nullptr, 0);
    bool zombie = true;
    // Reaping happens in another process and may take a moment: up to 200 looks, 10 ms apart, give
    // it about two seconds.
    for (int i = 0; i < 200 && zombie; ++i) {
        zombie = false;
        // Any process besides 1 and this one counts as left over, whether it is a zombie or has
        // not exited yet.
        for (const std::string& name : Entries("/proc"))
            if (name.find_first_not_of("0123456789") == std::string::npos && name != "1" &&
                name != std::to_string(getpid()))
                zombie = true;
        if (zombie)
            usleep(10000);
    }
    EXPECT_FALSE(zombie) << "an orphan was left unreaped";
}

TEST(HostIsolation, HostSemaphoresAreInvisible)
{
    // The variable holds the id of a semaphore set that exists on the host. In an IPC namespace of
    // its own that id names nothing, and semctl answers EINVAL.
    if (const char* id = std::getenv("HARNESS_HOST_SEMID")) {
        errno = 0;
        EXPECT_EQ(semctl(std::atoi(id), 0, GETVAL), -1);
        EXPECT_EQ(errno, EINVAL);
    }
    // No System V object of anyone else: only the header line.
    for (const char* table : {"/proc/sysvipc/sem", "/proc/sysvipc/shm", "/proc/sysvipc/msg"}) {
        // Each table starts with a header line, so one newline means that no object is listed.
        // This has to run before the test makes a set of its own.
        std::string text = harness::ReadFile(table);
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << table << ":\n" << text;
    }
    int id = semget(IPC_PRIVATE, 1, 0600 | IPC_CREAT);
    ASSERT_GE(id, 0);
    // semop rather than semctl(SETVAL): qemu-user loses SETVAL's value on s390x.
    sembuf up = {0, 3, 0};
    // A new set starts at 0 on Linux, so adding 3 must read back as 3.
    EXPECT_EQ(semop(id, &up, 1), 0);
    EXPECT_EQ(semctl(id, 0, GETVAL), 3);
}

TEST(Isolation, OwnNamespacesHostNameAndNetwork)
{
    // The host's namespaces, as the harness noted them before leaving them.
    const char* host = std::getenv("KEST_HARNESS_HOST_NS");
    ASSERT_NE(host, nullptr);
    for (const char* kind : {"mnt", "uts", "ipc", "net", "pid"}) {
        // The variable holds entries of the form kind:inode. For "mnt" the search is for "mnt:",
        // and the number right after it is compared with this process's own.
        std::string tag = std::string(kind) + ":";
        const char* at = std::strstr(host, tag.c_str());
        ASSERT_NE(at, nullptr) << kind;
        EXPECT_NE(NamespaceOf("self", kind), ino_t(std::strtoull(at + tag.size(), nullptr, 10))) << kind;
    }

    // Zeroed and passed one byte short, so the name ends in a NUL even if it were cut.
    char name[256] = {};
    ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
    EXPECT_STREQ(name, "kest-sandbox");

    std::vector<std::string> interfaces;
    if (struct if_nameindex* list = if_nameindex()) {
        // The list ends with an entry whose index is 0.
        for (struct if_nameindex* i = list; i->if_index != 0; ++i)
            interfaces.push_back(i->if_name);
        if_freenameindex(list);
    }
    EXPECT_EQ(interfaces, std::vector<std::string>{"lo"});

    // lo is up: a datagram to ourselves arrives.
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(s, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free one; getsockname then fills in the port that the
    // datagram is sent to.
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    ASSERT_EQ(sendto(s, "ping", 4, 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 4);
    char buf[8] = {};
    // Does not wait, so a loopback that is down shows as a failed check and not as a hanging test.
    EXPECT_EQ(recv(s, buf, sizeof buf, MSG_DONTWAIT), 4);
    close(s);
}

// Interfaces made by the harness: only the chosen names show; the carrier
// follows the peer; kinds the kernel lacks give its message.
TEST(Interfaces, VethPairsWithPeersOutOfSight)
{
    // The two calls differ on purpose: the checks below read back eth0's hardware address and MTU
    // of 9000 and find it running, while mon.wlan0, made with true as its last field, must not be
    // up.
    harness::MakeInterface("eth0", {"192.168.9.1/24", "00:11:32:01:02:03", 9000, false});
    harness::MakeInterface("mon.wlan0", {"", "", 0, true});
    std::vector<std::string> interfaces;
    if (struct if_nameindex* list = if_nameindex()) {
        for (struct if_nameindex* i = list; i->if_index != 0; ++i)
            interfaces.push_back(i->if_name);
        if_freenameindex(list);
    }
    std::sort(interfaces.begin(), interfaces.end());
    // The exact list also proves that the other ends of the pairs are not visible here.
    EXPECT_EQ(interfaces, (std::vector<std::string>{"eth0", "lo", "mon.wlan0"}));

    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(s, 0);
    // Uses a fresh request for each query, because the answer overwrites the same union that other
    // queries use.
    auto flags = [&](const char* name) {
        ifreq ifr{};
        std::strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
        return ioctl(s, SIOCGIFFLAGS, &ifr) == 0 ? ifr.ifr_flags : -1;
    };
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "eth0", IFNAMSIZ - 1);
    // The name stays in the request, so it serves again for the hardware address, but each answer
    // must be read before the next ioctl replaces it.
    ASSERT_EQ(ioctl(s, SIOCGIFMTU, &ifr), 0);
    EXPECT_EQ(ifr.ifr_mtu, 9000);
    ASSERT_EQ(ioctl(s, SIOCGIFHWADDR, &ifr), 0);
    EXPECT_EQ(std::memcmp(ifr.ifr_hwaddr.sa_data, "\x00\x11\x32\x01\x02\x03", 6), 0);
    EXPECT_TRUE(flags("eth0") & IFF_RUNNING);
    EXPECT_FALSE(flags("mon.wlan0") & IFF_UP);
    harness::SetCarrier("eth0", false);
    // Losing the carrier clears IFF_RUNNING but not IFF_UP, which is the administrator's setting.
    // Both are checked, so that taking the whole interface down would not pass.
    EXPECT_FALSE(flags("eth0") & IFF_RUNNING);
    EXPECT_TRUE(flags("eth0") & IFF_UP);
    harness::SetCarrier("eth0", true);
    EXPECT_TRUE(flags("eth0") & IFF_RUNNING);

    // MakeLink returns an empty string when the link was made and a message otherwise.
    EXPECT_EQ(harness::MakeLink("macvlan", "eth0.10", "eth0"), "");
    EXPECT_TRUE(flags("eth0.10") & IFF_UP);
    // The kernel may have no tun support; then this part is left out.
    if (harness::MakeLink("tun", "tun0").empty()) {
        EXPECT_TRUE(flags("tun0") & IFF_POINTOPOINT);
    }
    EXPECT_NE(harness::MakeLink("no-such-kind", "x0"), "");
    // The name is already taken by the interface made at the start.
    EXPECT_THROW(harness::MakeInterface("eth0"), std::runtime_error);
    close(s);
}

TEST(Isolation, FreshDevSysTmpAndRun)
{
    // Type, major and minor are what make a node lead to its driver; the file name alone says
    // nothing.
    struct {
        const char* path;
        mode_t type;
        unsigned major, minor;
    } const nodes[] = {
        {"/dev/null", S_IFCHR, 1, 3},   {"/dev/zero", S_IFCHR, 1, 5},    {"/dev/full", S_IFCHR, 1, 7},
        {"/dev/random", S_IFCHR, 1, 8}, {"/dev/urandom", S_IFCHR, 1, 9}, {"/dev/tty", S_IFCHR, 5, 0},
        {"/dev/loop-control", S_IFCHR, 10, 237},
    };
    for (const auto& n : nodes) {
        struct stat st;
        ASSERT_EQ(stat(n.path, &st), 0) << n.path;
        EXPECT_EQ(st.st_mode & S_IFMT, n.type) << n.path;
        EXPECT_EQ(major(st.st_rdev), n.major) << n.path;
        EXPECT_EQ(minor(st.st_rdev), n.minor) << n.path;
    }
    struct stat st;
    ASSERT_EQ(stat("/dev/log", &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // Only what the sandbox put there: no disks of the host.
    for (const std::string& name : Entries("/dev"))
        EXPECT_TRUE(name.rfind("loop", 0) == 0 || name == "null" || name == "zero" || name == "full" ||
                    name == "random" || name == "urandom" || name == "tty" || name == "log" ||
                    name == "fd" || name == "stdin" || name == "stdout" || name == "stderr" || name == "shm" ||
                    name == "net")
            << "/dev/" << name;
    // Opens and writes as well, since a node on a file system mounted nodev would exist and still
    // refuse to open.
    int fd = open("/dev/null", O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write(fd, "x", 1), 1);
    close(fd);

    // /sys holds only an empty block-device list, as every kernel's lists its devices there.
    EXPECT_EQ(Entries("/sys"), std::vector<std::string>{"block"});
    // The list before has shown that the folder exists, so an empty answer here means that no
    // device is listed.
    EXPECT_TRUE(Entries("/sys/block").empty());
    // Empty, but for the way to project folders that live under /tmp.
    std::vector<std::string> in_tmp;
    // Takes the first folder below /tmp: "/tmp/" has five characters, so "/tmp/build/bin" gives
    // "build". Without a further slash the rest of the path is taken.
    for (const std::string& dir : {harness::SourceDir(), ExeDir()})
        if (dir.rfind("/tmp/", 0) == 0)
            in_tmp.push_back(dir.substr(5, dir.find('/', 5) - 5));
    std::sort(in_tmp.begin(), in_tmp.end());
    // The sources and the program may lie under the same folder, which /tmp lists once. unique
    // drops neighbours only, hence the sort before it.
    in_tmp.erase(std::unique(in_tmp.begin(), in_tmp.end()), in_tmp.end());
    EXPECT_EQ(Entries("/tmp"), in_tmp);
    // Each of them must be a tmpfs, which shows that it is not the host's folder seen through the
    // overlay.
    for (const char* dir : {"/sys", "/tmp", "/run", "/dev"}) {
        struct statfs fs;
        ASSERT_EQ(statfs(dir, &fs), 0) << dir;
        EXPECT_EQ(fs.f_type, TMPFS_MAGIC) << dir;
    }
    // The sandbox's own /proc: this very process is in it.
    EXPECT_TRUE(harness::Exists("/proc/" + std::to_string(getpid()) + "/status"));
    // Platform sleeps are instant in every test.
    EXPECT_TRUE(harness::Exists(KPLAT_DIR "/sleep_instant"));
    // The project's sources must stay reachable, as tests read files from there.
    EXPECT_TRUE(harness::Exists(harness::SourceDir() + "/tests/CMakeLists.txt"));
}

// --- files ----------------------------------------------------------------------

TEST(Files, WriteReadExistsWithModeOwnerAndParents)
{
    // None of the folders below /etc/kest is made beforehand; WriteFile has to create them.
    harness::WriteFile("/etc/kest/deep/folder/a.conf", "key=\"v\"\n", 0640, 12, 34);
    struct stat st;
    ASSERT_EQ(stat("/etc/kest/deep/folder/a.conf", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, 12u);
    EXPECT_EQ(st.st_gid, 34u);
    EXPECT_EQ(harness::ReadFile("/etc/kest/deep/folder/a.conf"), "key=\"v\"\n");
    EXPECT_TRUE(harness::Exists("/etc/kest/deep/folder"));

    // Rewriting replaces content and mode; set-id bits survive the owner change.
    harness::WriteFile("/etc/kest/deep/folder/a.conf", std::string("a\0b", 3), 04755);
    ASSERT_EQ(stat("/etc/kest/deep/folder/a.conf", &st), 0);
    // Changing the owner of an executable clears its set-id bits, so this holds only if the mode
    // is set after the owner.
    EXPECT_EQ(st.st_mode & 07777, 04755u);
    // The length is given because the content holds a NUL, at which a plain literal would end.
    EXPECT_EQ(harness::ReadFile("/etc/kest/deep/folder/a.conf"), std::string("a\0b", 3));

    EXPECT_FALSE(harness::Exists("/etc/kest/missing"));
    // A missing file reads as empty and does not throw; a test that must tell the two apart needs
    // Exists.
    EXPECT_EQ(harness::ReadFile("/etc/kest/missing"), "");
    // A regular file stands where a folder is needed, so the parents cannot be made.
    EXPECT_THROW(harness::WriteFile("/etc/kest/deep/folder/a.conf/below", "x"), std::runtime_error);
}

TEST(Files, MountOverProcEntriesPresentOrMissing)
{
    harness::WriteFile("/tmp/fixtures/mdstat", "Personalities : [raid1]\nunused devices: <none>\n");
    harness::WriteFile("/tmp/fixtures/partitions", "major minor  #blocks  name\n");
    harness::WriteFile("/tmp/fixtures/kest_flag", "1\n");
    // Missing on most hosts, present on some: either way the fixture shows.
    harness::MountOver("/tmp/fixtures/mdstat", "/proc/mdstat");
    harness::MountOver("/tmp/fixtures/partitions", "/proc/partitions");
    harness::MountOver("/tmp/fixtures/kest_flag", "/proc/sys/kernel/kest_flag");
    EXPECT_EQ(harness::ReadFile("/proc/mdstat"), "Personalities : [raid1]\nunused devices: <none>\n");
    EXPECT_EQ(harness::ReadFile("/proc/partitions"), "major minor  #blocks  name\n");
    // An entry that procfs does not have by itself and in which no file can simply be created, so
    // this is the case of the missing target.
    EXPECT_EQ(harness::ReadFile("/proc/sys/kernel/kest_flag"), "1\n");
    // The rest of /proc keeps working.
    EXPECT_EQ(harness::ReadFile("/proc/sys/kernel/hostname"), "kest-sandbox\n");
    // The process number must be the one that getpid gives: this /proc still belongs to the
    // sandbox's own PID namespace after the mounts.
    EXPECT_NE(harness::ReadFile("/proc/self/status").find("Pid:\t" + std::to_string(getpid())), std::string::npos);
    EXPECT_NE(harness::ReadFile("/proc/mounts").find(" /proc "), std::string::npos);
    EXPECT_FALSE(harness::ReadFile("/proc/meminfo").empty());

    // A folder over a folder, created where missing.
    harness::WriteFile("/tmp/fixtures/block/sda/size", "1024\n");
    harness::MountOver("/tmp/fixtures/block", "/sys/block");
    EXPECT_EQ(harness::ReadFile("/sys/block/sda/size"), "1024\n");
    // The source does not exist, so there is nothing to mount.
    EXPECT_THROW(harness::MountOver("/tmp/fixtures/none", "/proc/x"), std::runtime_error);
}

// The libraries walk a path from an opened "/" (openat, component by
// component): that must reach what the whole path names, on a foreign target
// too (an emulator's library prefix that also took "/" would send the walk
// into the target's sysroot). "usr" is a folder every sysroot holds as well.
TEST(Files, WalkFromTheRootReachesWhatTheWholePathNames)
{
    harness::WriteFile("/usr/kest/walked", "x");
    const int root = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(root, 0);
    struct stat opened {}, named {}, walked {}, whole {};
    EXPECT_EQ(fstat(root, &opened), 0);
    ASSERT_EQ(stat("/proc/self/root/", &named), 0);
    // Device and inode together identify a file, so two equal pairs mean that both ways lead to
    // the same folder.
    EXPECT_EQ(opened.st_dev, named.st_dev);
    EXPECT_EQ(opened.st_ino, named.st_ino);
    const int usr = openat(root, "usr", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The descriptor of usr stands by itself, so the root is no longer needed.
    close(root);
    ASSERT_GE(usr, 0);
    EXPECT_EQ(fstatat(usr, "kest/walked", &walked, 0), 0);
    close(usr);
    ASSERT_EQ(stat("/usr/kest/walked", &whole), 0);
    EXPECT_EQ(walked.st_dev, whole.st_dev);
    EXPECT_EQ(walked.st_ino, whole.st_ino);
}

// --- fakes ----------------------------------------------------------------------

TEST(Fakes, RecordArgumentsAndAnswer)
{
    harness::FakeAnswer answer;
    answer.exit_code = 3;
    // Quotes, a dollar sign and backquotes must come back unchanged: the fake is a shell script
    // and must not expand its own answer.
    answer.out = "line 1\nit's \"quoted\" $HOME `x`\n";
    answer.err = "oops\n";
    // Runs with the arguments of the call, so it can show that a fake's script sees them too.
    answer.script = "echo \"$1\" >> /tmp/side_effect";
    harness::InstallFake("/usr/kest/bin/kesttool", answer);
    EXPECT_TRUE(harness::FakeCalls("/usr/kest/bin/kesttool").empty());

    // Holds the cases that a careless record would split, join or lose: blanks, a newline, an
    // empty argument, a tab and a backslash.
    Result r = RunProgram({"/usr/kest/bin/kesttool", "--flag", "two words", "multi\nline", "", "tab\there", "back\\slash"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, answer.out);
    EXPECT_EQ(r.err, "oops\n");
    r = RunProgram({"/usr/kest/bin/kesttool"});
    EXPECT_EQ(r.status, 3);
    // One line for each call: the first argument of the first call, then an empty line for the
    // call without arguments.
    EXPECT_EQ(harness::ReadFile("/tmp/side_effect"), "--flag\n\n");

    using Calls = std::vector<std::vector<std::string>>;
    EXPECT_EQ(harness::FakeCalls("/usr/kest/bin/kesttool"),
              (Calls{{"--flag", "two words", "multi\nline", "", "tab\there", "back\\slash"}, {}}));

    // Called through a shell with a search path, as code running command lines does.
    r = RunProgram({"/bin/sh", "-c", "PATH=/usr/kest/bin:$PATH; kesttool 'a b' && echo ok; echo rc=$?"});
    // The exit code of 3 stops the "&& echo ok", so just the fake's text and the code are printed.
    EXPECT_EQ(r.out, answer.out + "rc=3\n");

    // Installing again starts a new record with the new answer.
    harness::InstallFake("/usr/kest/bin/kesttool");
    EXPECT_TRUE(harness::FakeCalls("/usr/kest/bin/kesttool").empty());
    r = RunProgram({"/usr/kest/bin/kesttool", "x"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(harness::FakeCalls("/usr/kest/bin/kesttool"), (Calls{{"x"}}));
}

TEST(Fakes, ReplaceProgramsAndLinksWithoutTouchingTargets)
{
    harness::WriteFile("/opt/real/tool", "#!/bin/sh\necho real\n", 0755);
    ASSERT_EQ(symlink("/opt/real/tool", "/usr/local/bin/kest_linked_tool"), 0);
    // The link itself must be replaced. Writing through it would overwrite the real tool, which is
    // checked two lines below.
    harness::InstallFake("/usr/local/bin/kest_linked_tool", {0, "fake\n", "", ""});
    EXPECT_EQ(RunProgram({"/usr/local/bin/kest_linked_tool"}).out, "fake\n");
    EXPECT_EQ(harness::ReadFile("/opt/real/tool"), "#!/bin/sh\necho real\n");

    // A real program of the system, replaced in the sandbox only.
    harness::InstallFake("/bin/mount", {32, "", "mount: faked\n", ""});
    // Given without a slash, so it is found through PATH, as code that runs plain "mount" finds
    // it.
    Result r = RunProgram({"mount", "/dev/md0", "/volume1"});
    EXPECT_EQ(r.status, 32);
    EXPECT_EQ(r.err, "mount: faked\n");
    EXPECT_EQ(harness::FakeCalls("/bin/mount"), (std::vector<std::vector<std::string>>{{"/dev/md0", "/volume1"}}));
    // A fake is installed at an absolute path; a relative one is refused.
    EXPECT_THROW(harness::InstallFake("relative/tool"), std::runtime_error);
}

// --- syslog ---------------------------------------------------------------------

TEST(Syslog, CapturesLinesOfTheTestAndOfItsChildren)
{
    EXPECT_TRUE(harness::SyslogLines().empty());
    // Ends in a newline, which must be gone from the captured text.
    syslog(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", "file_get_key_value", 42, "((void *)0) != szFile", 0);

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        syslog(LOG_WARNING, "forked child %d", 7);
        // _exit leaves without running the test program's exit handlers a second time.
        _exit(0);
    }
    int status;
    // Waiting before the next program starts fixes the order of the lines expected below.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(RunProgram({"logger", "-t", "kesttag", "-p", "daemon.notice", "from an exec'd program"}).status, 0);

    std::vector<std::string> lines = harness::SyslogLines();
    EXPECT_EQ(lines, (std::vector<std::string>{"file_get_key_value:42 Invaild Argument (((void *)0) != szFile)=[0]",
                                               "forked child 7", "from an exec'd program"}));
    EXPECT_TRUE(harness::SyslogContains("Invaild Argument (((void *)0)"));
    EXPECT_FALSE(harness::SyslogContains("never logged"));

    std::vector<harness::SyslogRecord> records = harness::SyslogRecords();
    ASSERT_EQ(records.size(), 3u);
    // A priority is facility plus severity. With no facility set, syslog uses LOG_USER, so this is
    // 8 | 3 = 11.
    EXPECT_EQ(records[0].priority, LOG_USER | LOG_ERR);
    EXPECT_EQ(records[1].priority, LOG_USER | LOG_WARNING);
    EXPECT_EQ(records[2].priority, LOG_DAEMON | LOG_NOTICE);
    // Compared by its start only, since logger may add a process number after the tag.
    EXPECT_EQ(records[2].tag.rfind("kesttag", 0), 0u) << records[2].tag;
}

TEST(Syslog, ManyLinesNeverBlockTheSender)
{
    // More than any socket queue holds unread.
    const int count = 5000;
    // Counts what is there already, so the test does not depend on an empty log.
    size_t before = harness::SyslogLines().size();
    for (int i = 0; i < count; ++i)
        syslog(LOG_INFO, "line %d", i);
    std::vector<std::string> lines = harness::SyslogLines();
    // The exact count shows that no line was lost or recorded twice.
    ASSERT_EQ(lines.size(), before + count);
    EXPECT_EQ(lines[before], "line 0");
    EXPECT_EQ(lines.back(), "line " + std::to_string(count - 1));
}

// --- volumes --------------------------------------------------------------------

struct VolumeCase {
    const char* mount_point;
    const char* fstype;
    // The number that statfs must report as the type of the mounted file system.
    unsigned long magic;
};

// googletest finds this through the argument's type and prints the case in words, not as raw
// bytes.
void PrintTo(const VolumeCase& c, std::ostream* os)
{
    *os << c.fstype << " on " << c.mount_point;
}

class Volumes : public testing::TestWithParam<VolumeCase> {};

TEST_P(Volumes, ReportTheirRealTypeAndSpace)
{
    const VolumeCase& c = GetParam();
    // Checked before MakeVolume, which fails on a type that the kernel lacks; here that is a skip
    // and not a failure.
    if (!KernelHas(c.fstype))
        GTEST_SKIP() << "this kernel cannot mount " << c.fstype;
    harness::MakeVolume(c.mount_point, c.fstype, 16);
    struct statfs fs;
    ASSERT_EQ(statfs(c.mount_point, &fs), 0);
    EXPECT_EQ(static_cast<unsigned long>(fs.f_type), c.magic);
    double total = double(fs.f_blocks) * double(fs.f_bsize);
    // The file system keeps part of the 16 MiB for its own tables and journal, so the total lies a
    // little below that; 12 MiB is the least accepted.
    EXPECT_GT(total, 12.0 * (1 << 20));
    EXPECT_LE(total, 16.0 * (1 << 20));
    // The magic number cannot tell ext3 from ext4, which share it; the type listed in /proc/mounts
    // can.
    EXPECT_NE(harness::ReadFile("/proc/mounts").find(std::string(" ") + c.mount_point + " " + c.fstype + " "),
              std::string::npos);

    std::string file = std::string(c.mount_point) + "/data.bin";
    harness::WriteFile(file, std::string(1 << 20, 'x'));
    struct statfs after;
    ASSERT_EQ(statfs(c.mount_point, &after), 0);
    // Writing 1 MiB must lower the free space, which shows that the file landed on the volume and
    // not in the folder under it.
    EXPECT_LT(after.f_bavail, fs.f_bavail);
    EXPECT_EQ(harness::ReadFile(file).size(), size_t(1 << 20));
}

// The type name becomes the end of the test's name, such as .../ext4, so each case needs a
// different type made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Harness, Volumes,
                         testing::Values(VolumeCase{"/volume1", "ext4", EXT4_SUPER_MAGIC},
                                         VolumeCase{"/volume2", "ext3", EXT3_SUPER_MAGIC},
                                         VolumeCase{"/volumeUSB1/usbshare", "vfat", MSDOS_SUPER_MAGIC}),
                         [](const testing::TestParamInfo<VolumeCase>& info) { return std::string(info.param.fstype); });

TEST(VolumesSeveral, TwoVolumesInOneTest)
{
    harness::MakeVolume("/volume1", "ext4", 8);
    harness::MakeVolume("/volume2", "ext4", 8);
    struct stat a, b;
    ASSERT_EQ(stat("/volume1", &a), 0);
    ASSERT_EQ(stat("/volume2", &b), 0);
    // Two plain folders of the root would share a device number; two mounted volumes do not.
    EXPECT_NE(a.st_dev, b.st_dev);
    // The type is refused before an image is created or a device attached.
    EXPECT_THROW(harness::MakeVolume("/volume3", "xfs"), std::runtime_error);
}
