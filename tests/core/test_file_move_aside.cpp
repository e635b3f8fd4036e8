// Moving aside and the no-replace rename under it, on this kernel and on one
// without renameat2 (the appliance's 2.6 kernel: every newer call ENOSYS).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "file_test_helpers.h"
#include "harness.h"
#include "kest/file.h"
#include "kestcore/move_aside.h"
#include "kill_point.h"

namespace {

// Runs check in a child, on the appliance's kernel when oldKernel: what it
// found wrong ("" when nothing).
std::string InChild(bool oldKernel, const std::function<std::string()> &check)
{
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string out = oldKernel && !harness::FailNewSystemCalls() ? "no filter" : check();
        // The filter holds: renameat2 itself says so.
        if (oldKernel && out.empty() && (syscall(SYS_renameat2, AT_FDCWD, "/", AT_FDCWD, "/", RENAME_NOREPLACE) == 0 || errno != ENOSYS))
            out = "renameat2 is not refused";
        (void)!write(fds[1], out.data(), out.size());
        _exit(0);
    }
    close(fds[1]);
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    close(fds[0]);
    int st = 0;
    if (pid < 0 || waitpid(pid, &st, 0) != pid || !WIFEXITED(st) || WEXITSTATUS(st) != 0) out += " (child failed)";
    return out;
}

// "f" a file, "d" a folder (holding a file), "l" a link, "e" an empty folder;
// owned by uid 1000 as another user's would be.
void Plant(const std::string &path, char kind)
{
    if (kind == 'f') harness::WriteFile(path, "theirs\n", 0644, 1000, 1000);
    if (kind == 'd') harness::WriteFile(path + "/inside", "theirs\n", 0644, 1000, 1000);
    if (kind == 'l') {
        ASSERT_EQ(symlink("/etc", path.c_str()), 0);
    }
    if (kind == 'e') {
        ASSERT_EQ(mkdir(path.c_str(), 0777), 0);
    }
    if (kind != 'l') {
        ASSERT_EQ(lchown(path.c_str(), 1000, 1000), 0);
    }
}

// What is at path: its kind as Plant names it, and a file's content.
std::string Found(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return "-";
    if (S_ISLNK(st.st_mode)) return "l";
    if (S_ISDIR(st.st_mode))
        return std::string(filetest::DirNames(path).empty() ? "e" : "d") + (st.st_uid == 1000 ? "" : " not theirs");
    return "f:" + harness::ReadFile(path) + (st.st_uid == 1000 ? "" : " not theirs");
}

std::string Expect(const char *what, const std::string &got, const std::string &want)
{
    return got == want ? "" : std::string(what) + ": " + got + " instead of " + want + "; ";
}

// This kernel, and the old one where the filter knows the call numbers
// (x86_64 only).
std::vector<bool> Kernels()
{
#if defined(__x86_64__)
    return {false, true};
#else
    return {false};
#endif
}

}  // namespace

// What another user planted is moved to a new name, whole; on the old kernel
// too (a foreign folder at /tmp/lock once made every named lock fail there).
TEST(FileMoveAside, PlantedEntryMovedWholeOnEveryKernel)
{
    for (bool oldKernel : Kernels()) {
        SCOPED_TRACE(oldKernel ? "old kernel" : "this kernel");
        std::filesystem::remove_all("/tmp/aside");
        std::map<char, std::string> before;
        for (char kind : {'f', 'd', 'l', 'e'}) {
            const std::string dir = std::string("/tmp/aside/") + kind;
            ASSERT_EQ(std::filesystem::create_directories(dir), true);
            Plant(dir + "/planted", kind);
            before[kind] = Found(dir + "/planted");
        }
        EXPECT_EQ(InChild(oldKernel, [&] {
                      std::string bad;
                      for (char kind : {'f', 'd', 'l', 'e'}) {
                          const std::string dir = std::string("/tmp/aside/") + kind, what = std::string(1, kind) + ": ";
                          if (!kfile::MoveAside((dir + "/planted").c_str(), "test", "was planted")) {
                              bad += what + "not moved: " + std::strerror(errno) + "; ";
                              continue;
                          }
                          const auto names = filetest::DirNames(dir);
                          if (names.size() != 1 || names.begin()->size() != 16)
                              bad += what + std::to_string(names.size()) + " entries; ";
                          else
                              bad += Expect((what + "moved").c_str(), Found(dir + "/" + *names.begin()), before[kind]);
                      }
                      return bad;
                  }),
                  "");
    }
}

// The rename never replaces what is at the new name, whatever either is; what
// was at both names stays as it was. On the old kernel a plain rename would
// replace a file with a file and an empty folder with a folder. Where nothing
// is, it renames, in a folder given by descriptor too.
TEST(FileMoveAside, RenameNoReplaceKeepsBothOnEveryKernel)
{
    static const char kKinds[] = "fdle";
    for (bool oldKernel : Kernels()) {
        SCOPED_TRACE(oldKernel ? "old kernel" : "this kernel");
        std::filesystem::remove_all("/tmp/nr");
        std::map<std::string, std::pair<std::string, std::string>> want;  // case: from, to
        for (char from : kKinds)
            for (char to : std::string(kKinds) + "-") {
                if (from == '\0' || to == '\0') continue;
                const std::string dir = std::string("/tmp/nr/") + from + to;
                ASSERT_EQ(std::filesystem::create_directories(dir), true);
                Plant(dir + "/from", from);
                if (to != '-') Plant(dir + "/to", to);
                want[dir] = {Found(dir + "/from"), Found(dir + "/to")};
            }
        EXPECT_EQ(InChild(oldKernel, [&] {
                      std::string bad;
                      for (const auto &[dir, w] : want) {
                          const std::string what = dir.substr(8) + ": ";
                          const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                          const int rc = kfile::RenameNoReplaceAt(AT_FDCWD, (dir + "/from").c_str(), fd, "to");
                          const int e = errno;
                          close(fd);
                          if (w.second == "-") {
                              if (rc != 0) bad += what + "not renamed: " + std::strerror(e) + "; ";
                              bad += Expect((what + "from").c_str(), Found(dir + "/from"), "-") +
                                     Expect((what + "to").c_str(), Found(dir + "/to"), w.first) +
                                     Expect((what + "entries").c_str(), std::to_string(filetest::DirNames(dir).size()), "1");
                              continue;
                          }
                          if (rc == 0 || e != EEXIST) bad += what + "replaced or " + std::strerror(e) + "; ";
                          bad += Expect((what + "from").c_str(), Found(dir + "/from"), w.first) +
                                 Expect((what + "to").c_str(), Found(dir + "/to"), w.second);
                      }
                      return bad;
                  }),
                  "");
    }
}

// Without getrandom the names an entry went aside to were the pid's: a user
// who planted them (and the entry) blocked every aside move, and so every
// named lock and root folder, for the process's whole life. On the old kernel
// with the pid's sixteen names taken, the planted entry still goes aside.
TEST(FileMoveAside, PlantedPidNamesBlockNothingOnOldKernel)
{
#if !defined(__x86_64__)
    GTEST_SKIP() << "the filter knows the x86_64 call numbers only";
#endif
    for (char kind : {'f', 'd', 'l'}) {
        SCOPED_TRACE(std::string(1, kind));
        std::filesystem::remove_all("/tmp/pp");
        ASSERT_TRUE(std::filesystem::create_directories("/tmp/pp"));
        Plant("/tmp/pp/lock", kind);
        Plant("/tmp/pp/bootmnt", kind);
        EXPECT_EQ(InChild(true, [&] {
                      std::string bad;
                      for (const char *path : {"/tmp/pp/lock", "/tmp/pp/bootmnt"})
                          for (unsigned attempt = 0; attempt < 16; ++attempt) {
                              char name[64];
                              snprintf(name, sizeof name, "%s.%08x", path, unsigned(getpid()) * 2654435761u + attempt);
                              harness::WriteFile(name, "planted\n", 0644, 1000, 1000);
                          }
                      if (!kfile::MoveAside("/tmp/pp/lock", "test", "was planted"))
                          bad += std::string("not moved: ") + std::strerror(errno) + "; ";
                      bad += Expect("lock", Found("/tmp/pp/lock"), "-");
                      if (!kfile::RootDirMake("/tmp/pp/bootmnt", "test"))
                          bad += std::string("no root folder: ") + std::strerror(errno) + "; ";
                      struct stat st;
                      if (lstat("/tmp/pp/bootmnt", &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0)
                          bad += "bootmnt not root's folder; ";
                      return bad;
                  }),
                  "");
        // The planted entries are all there, under names of their own.
        EXPECT_EQ(filetest::DirNames("/tmp/pp").size(), 2u + 32u + 1u);
    }
}

namespace {

// /tmp/km/from: a file (0640, "data") or a folder (0775, holding "inside").
void MakeSource(bool folder)
{
    std::filesystem::remove_all("/tmp/km");
    if (folder) {
        harness::WriteFile("/tmp/km/from/inside", "data");
        ASSERT_EQ(chmod("/tmp/km/from", 0775), 0);
    } else {
        harness::WriteFile("/tmp/km/from", "data", 0640);
    }
}

// The move done whole: only the new name, with what and the mode it had.
std::string MovedWhole(bool folder)
{
    struct stat st;
    std::string bad = Expect("entries", std::to_string(filetest::DirNames("/tmp/km").size()), "1");
    if (lstat("/tmp/km/to", &st) != 0) return bad + "no new name; ";
    bad += Expect("mode", std::to_string(st.st_mode & 07777), std::to_string(folder ? 0775 : 0640));
    bad += Expect("content", harness::ReadFile(folder ? "/tmp/km/to/inside" : "/tmp/km/to"), "data");
    if (!folder) bad += Expect("links", std::to_string(st.st_nlink), "1");
    return bad;
}

int MoveOnOldKernel()
{
    if (!harness::FailNewSystemCalls()) return 2;
    return kfile::RenameNoReplaceAt(AT_FDCWD, "/tmp/km/from", AT_FDCWD, "/tmp/km/to") == 0 ? 0 : 1;
}

}  // namespace

// The old kernel's fallback killed at each of its file changes (a file: link,
// then the old name parked and removed; a folder: the placeholder, then the
// rename) leaves something a rerun, on either kernel, finishes as one whole
// move. Killed between link and unlink, every rerun once failed with EEXIST;
// killed after the placeholder, a home folder rename failed for good.
TEST(FileMoveAside, KilledFallbackFinishedByRerun)
{
#if !defined(__x86_64__)
    GTEST_SKIP() << "the filter knows the x86_64 call numbers only";
#endif
    for (bool folder : {false, true})
        for (bool oldKernel : {true, false})
            for (long n = 1;; ++n) {
                SCOPED_TRACE(std::string(folder ? "folder" : "file") + (oldKernel ? ", old kernel" : ", this kernel") +
                             ", killed at " + std::to_string(n));
                MakeSource(folder);
                bool finished = false;
                const long reached = harness::RunKilledAt(MoveOnOldKernel, n, &finished);
                ASSERT_GE(reached, 0);
                if (finished) {
                    EXPECT_EQ(MovedWhole(folder), "");
                    break;
                }
                ASSERT_LT(n, 10);
                EXPECT_EQ(InChild(oldKernel, [] {
                              if (kfile::RenameNoReplaceAt(AT_FDCWD, "/tmp/km/from", AT_FDCWD, "/tmp/km/to") != 0)
                                  return std::string("rerun failed: ") + std::strerror(errno);
                              return std::string();
                          }),
                          "");
                EXPECT_EQ(MovedWhole(folder), "");
            }
}

// A move killed on the old kernel and followed, not by itself again, but by
// the move back (a later step renaming the file to its old name): the file
// ends whole under its old name only. Killed after the park, the parked name
// once stayed for good as a second name of it.
TEST(FileMoveAside, KilledFallbackThenMoveBack)
{
#if !defined(__x86_64__)
    GTEST_SKIP() << "the filter knows the x86_64 call numbers only";
#endif
    for (long n = 1;; ++n) {
        SCOPED_TRACE("killed at " + std::to_string(n));
        MakeSource(false);
        bool finished = false;
        ASSERT_GE(harness::RunKilledAt(MoveOnOldKernel, n, &finished), 0);
        ASSERT_LT(n, 10);
        bool back = false;
        ASSERT_GE(harness::RunKilledAt(
                      [] {
                          if (!harness::FailNewSystemCalls()) return 2;
                          // No file at the name is nothing to move, as for the caller.
                          return kfile::RenameNoReplaceAt(AT_FDCWD, "/tmp/km/to", AT_FDCWD, "/tmp/km/from") == 0 ||
                                         errno == ENOENT
                                     ? 0
                                     : 1;
                      },
                      0, &back),
                  0);
        EXPECT_TRUE(back) << "the move back failed";
        EXPECT_EQ(filetest::DirNames("/tmp/km"), std::set<std::string>{"from"});
        struct stat st{};
        EXPECT_EQ(lstat("/tmp/km/from", &st) == 0 ? st.st_nlink : 0u, 1u);
        if (finished) break;
    }
}

// A name that already is the same file is not another file: on both kernels
// the move finishes by removing the old name. One entry given twice is no
// move, and stays.
TEST(FileMoveAside, SameFileAtBothNamesFinished)
{
    for (bool oldKernel : Kernels()) {
        SCOPED_TRACE(oldKernel ? "old kernel" : "this kernel");
        MakeSource(false);
        ASSERT_EQ(link("/tmp/km/from", "/tmp/km/to"), 0);
        harness::WriteFile("/tmp/km/other", "kept");
        ASSERT_EQ(link("/tmp/km/other", "/tmp/other2"), 0);
        EXPECT_EQ(InChild(oldKernel, [] {
                      std::string bad;
                      if (kfile::RenameNoReplaceAt(AT_FDCWD, "/tmp/km/from", AT_FDCWD, "/tmp/km/to") != 0)
                          bad += std::string("not finished: ") + std::strerror(errno) + "; ";
                      if (kfile::RenameNoReplaceAt(AT_FDCWD, "/tmp/km/other", AT_FDCWD, "/tmp/km/other") == 0 ||
                          errno != EEXIST)
                          bad += "one entry moved onto itself; ";
                      return bad;
                  }),
                  "");
        EXPECT_EQ(harness::ReadFile("/tmp/km/other"), "kept");
        std::filesystem::remove("/tmp/km/other");
        std::filesystem::remove("/tmp/other2");
        EXPECT_EQ(MovedWhole(false), "");
    }
}

// Someone's save of the old name ("write a temporary, rename over") placed
// exactly between the fallback's steps is never what the move removes: the
// move carries the file it found, the save stays at the old name, as with
// renameat2 when the save comes just after.
TEST(FileMoveAside, SaveDuringFallbackKept)
{
#if !defined(__x86_64__)
    GTEST_SKIP() << "the filter knows the x86_64 call numbers only";
#endif
    for (long n = 2; n <= 3; ++n) {
        SCOPED_TRACE("saved before file change " + std::to_string(n));
        MakeSource(false);
        EXPECT_TRUE(harness::RunPausedAt(MoveOnOldKernel, n, [] {
            harness::WriteFile("/tmp/km/.from.swp", "saved", 0644, 1000, 1000);
            rename("/tmp/km/.from.swp", "/tmp/km/from");
        }));
        EXPECT_EQ(harness::ReadFile("/tmp/km/to"), "data");
        EXPECT_EQ(harness::Exists("/tmp/km/from") ? harness::ReadFile("/tmp/km/from") : "(lost)", "saved");
        EXPECT_EQ(filetest::DirNames("/tmp/km"), (std::set<std::string>{"from", "to"}));
    }
}

// Without hard links (FAT) another client's file made at the new name just
// before the move's rename is never replaced: the move fails EEXIST and
// both files stay.
TEST(FileMoveAside, FatClientFileAtNewNameKept)
{
#if !defined(__x86_64__)
    GTEST_SKIP() << "the filter knows the x86_64 call numbers only";
#endif
    if (harness::ReadFile("/proc/filesystems").find("\tvfat\n") == std::string::npos)
        GTEST_SKIP() << "this kernel mounts no vfat";
    harness::MakeVolume("/mnt/fat", "vfat");
    harness::WriteFile("/mnt/fat/from", "data");
    // The child ends with 0 when the move failed with EEXIST.
    EXPECT_TRUE(harness::RunPausedAt(
        [] {
            if (!harness::FailNewSystemCalls()) return 2;
            return kfile::RenameNoReplaceAt(AT_FDCWD, "/mnt/fat/from", AT_FDCWD, "/mnt/fat/to") != 0 && errno == EEXIST
                       ? 0
                       : 1;
        },
        2, [] { harness::WriteFile("/mnt/fat/to", "client"); }));
    EXPECT_EQ(harness::ReadFile("/mnt/fat/to"), "client");
    EXPECT_EQ(harness::ReadFile("/mnt/fat/from"), "data");
}

namespace {

// A file system without hard links, as FAT is, for this process and all it
// starts: every link fails with EPERM.
bool RefuseHardLinks()
{
#if defined(__x86_64__)
    struct sock_filter prog[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_linkat, 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_link, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog fprog{static_cast<unsigned short>(sizeof prog / sizeof prog[0]), prog};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog) == 0;
#else
    return false;
#endif
}

int MoveWithoutLinks(bool oldKernel)
{
    if (!RefuseHardLinks() || (oldKernel && !harness::FailNewSystemCalls())) return 2;
    return kfile::RenameNoReplaceAt(AT_FDCWD, "/tmp/km/from", AT_FDCWD, "/tmp/km/to") == 0 ? 0 : 1;
}

}  // namespace

// Without hard links the old kernel's fallback holds the new name with an
// empty file and renames over it. Killed at each of its file changes, the
// same move run again, on either kernel, ends whole: the placeholder a kill
// left is the rerun's own (its record says so), where every rerun once failed
// with EEXIST and left the empty file for good.
TEST(FileMoveAside, KilledPlaceholderFinishedByRerun)
{
#if !defined(__x86_64__)
    GTEST_SKIP() << "the filter knows the x86_64 call numbers only";
#endif
    for (bool oldKernel : {true, false})
        for (long n = 1;; ++n) {
            SCOPED_TRACE(std::string(oldKernel ? "old kernel" : "this kernel") + ", killed at " + std::to_string(n));
            MakeSource(false);
            bool finished = false;
            ASSERT_GE(harness::RunKilledAt([] { return MoveWithoutLinks(true); }, n, &finished), 0);
            ASSERT_LT(n, 10);
            if (!finished) {
                bool rerun = false;
                ASSERT_GE(harness::RunKilledAt([=] { return MoveWithoutLinks(oldKernel); }, 0, &rerun), 0);
                EXPECT_TRUE(rerun) << "the rerun failed";
            }
            EXPECT_EQ(MovedWhole(false), "");
            if (finished) break;
        }
}

// What the record does not speak for stays: an empty file someone made at
// the new name without one, a placeholder whose move still runs (its record
// held), and an empty file beside a record both of another user's (planted
// in a folder they may write): the move fails EEXIST and the files stay.
TEST(FileMoveAside, PlaceholderNotOursKept)
{
#if !defined(__x86_64__)
    GTEST_SKIP() << "the filter knows the x86_64 call numbers only";
#endif
    for (const char *whose : {"a client's", "a running move's", "planted by another user"})
        for (bool oldKernel : {true, false}) {
            SCOPED_TRACE(std::string(whose) + (oldKernel ? ", old kernel" : ""));
            const bool held = std::strcmp(whose, "a running move's") == 0;
            const bool planted = std::strcmp(whose, "planted by another user") == 0;
            MakeSource(false);
            harness::WriteFile("/tmp/km/to", "", 0644, planted ? 1000 : 0, planted ? 1000 : 0);
            if (planted) harness::WriteFile("/tmp/km/.to.kest-placeholder", "", 0600, 1000, 1000);
            int fd = -1;
            if (held) {
                fd = open("/tmp/km/.to.kest-placeholder", O_RDONLY | O_CREAT | O_EXCL, 0600);
                ASSERT_GE(fd, 0);
                ASSERT_EQ(flock(fd, LOCK_EX), 0);
            }
            bool done = false;
            ASSERT_GE(harness::RunKilledAt(
                          [=] {
                              const int rc = MoveWithoutLinks(oldKernel);
                              return rc == 1 && errno == EEXIST ? 0 : rc == 0 ? 1 : 3;
                          },
                          0, &done),
                      0);
            EXPECT_TRUE(done) << "the move replaced the file or failed otherwise";
            EXPECT_EQ(harness::ReadFile("/tmp/km/from"), "data");
            EXPECT_EQ(harness::ReadFile("/tmp/km/to"), "");
            if (fd >= 0) close(fd);
        }
}

// A file of another user's that only bears a record's name is never taken for
// one: a move to the name beside it, on either kernel, leaves it as it was.
TEST(FileMoveAside, UsersFileNamedLikeRecordKept)
{
    for (bool oldKernel : Kernels()) {
        SCOPED_TRACE(oldKernel ? "old kernel" : "this kernel");
        MakeSource(false);
        harness::WriteFile("/tmp/km/.to.kest-placeholder", "theirs\n", 0644, 1000, 1000);
        EXPECT_EQ(InChild(oldKernel,
                          [] {
                              return kfile::RenameNoReplaceAt(AT_FDCWD, "/tmp/km/from", AT_FDCWD, "/tmp/km/to") == 0
                                         ? std::string()
                                         : std::string("move failed: ") + std::strerror(errno);
                          }),
                  "");
        EXPECT_EQ(Found("/tmp/km/.to.kest-placeholder"), "f:theirs\n");
        EXPECT_EQ(harness::ReadFile("/tmp/km/to"), "data");
    }
}

namespace {

// Another user's process planting at path as soon as the name is free, until
// killed: a folder with entries in it (a file, a folder, a link to /etc) or,
// with linksOnly or every third try, a link.
pid_t StartRootDirPlanter(const std::string &path, bool linksOnly, unsigned i)
{
    const pid_t pid = fork();
    if (pid != 0) return pid;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (setgroups(0, nullptr) != 0 || setgid(1000) != 0 || setuid(1000) != 0) _exit(1);
    for (unsigned k = 0;; ++k) {
        if (linksOnly || (k + i) % 3 == 2) {
            (void)!symlink(k % 2 ? "/etc" : "/tmp/nowhere", path.c_str());
            continue;
        }
        if (mkdir(path.c_str(), 0777) != 0) continue;
        close(open((path + "/theirs").c_str(), O_RDONLY | O_CREAT, 0666));
        (void)!mkdir((path + "/sub").c_str(), 0777);
        (void)!symlink("/etc", (path + "/etc").c_str());
    }
}

} // namespace

// Local users racing root for a folder of root's in /tmp (the space folder,
// the boot mount point), each planting at the name as soon as it is free.
// Root's call is never refused and leaves root's own folder at the name:
// root:root, 0755, empty, nothing of theirs in it.
TEST(FileMoveAside, RacingPlantersNeverRefuseRootDirMake)
{
    const std::string path = "/tmp/rootdir";
    harness::WriteFile("/etc/victim", "precious\n");
    struct Case {
        const char *what;
        bool linksOnly;
        int rounds;
    } cases[] = {
        {"folders and links", false, 40},
        {"links only", true, 20},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(system("rm -rf /tmp/rootdir /tmp/rootdir.* /tmp/gone"), 0);
        ASSERT_EQ(mkdir("/tmp/gone", 0700), 0);
        std::vector<pid_t> planters;
        for (unsigned i = 0; i < 2; ++i) {
            planters.push_back(StartRootDirPlanter(path, c.linksOnly, i));
            ASSERT_GT(planters.back(), 0);
        }
        int refused = 0, notRoots = 0;
        std::string why;
        for (int r = 0; r < c.rounds; ++r) {
            const std::string gone = "/tmp/gone/" + std::to_string(r);
            ASSERT_TRUE(rename(path.c_str(), gone.c_str()) == 0 || errno == ENOENT);
            usleep(2000);  // the users are there first
            if (!kfile::RootDirMake(path.c_str(), "test")) {
                ++refused;
                why += std::string(" ") + std::strerror(errno);
                continue;
            }
            struct stat st{};
            const bool roots = lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 &&
                               st.st_gid == 0 && (st.st_mode & 07777) == 0755 &&
                               filetest::DirNames(path).empty();
            notRoots += !roots;
        }
        for (pid_t pid : planters) kill(pid, SIGKILL);
        for (pid_t pid : planters) waitpid(pid, nullptr, 0);
        EXPECT_EQ(refused, 0) << "of " << c.rounds << " calls:" << why;
        EXPECT_EQ(notRoots, 0) << "of " << c.rounds << " calls";
        EXPECT_EQ(harness::ReadFile("/etc/victim"), "precious\n");
        EXPECT_FALSE(harness::Exists("/tmp/nowhere"));
    }
    ASSERT_EQ(system("rm -rf /tmp/rootdir /tmp/rootdir.* /tmp/gone"), 0);
}
