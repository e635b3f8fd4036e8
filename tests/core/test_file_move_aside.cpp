// Moving aside and the no-replace rename under it, on this kernel and on one
// without renameat2 (the appliance's 2.6 kernel: every newer call ENOSYS).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "file_test_helpers.h"
#include "harness.h"
#include "kestcore/move_aside.h"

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

}  // namespace

// What another user planted is moved to a new name, whole; on the old kernel
// too (a foreign folder at /tmp/lock once made every named lock fail there).
TEST(FileMoveAside, PlantedEntryMovedWholeOnEveryKernel)
{
    for (bool oldKernel : {false, true}) {
        SCOPED_TRACE(oldKernel ? "old kernel" : "this kernel");
#if !defined(__x86_64__)
        // The filter knows the x86_64 call numbers only.
        if (oldKernel) continue;
#endif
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
    for (bool oldKernel : {false, true}) {
        SCOPED_TRACE(oldKernel ? "old kernel" : "this kernel");
#if !defined(__x86_64__)
        // The filter knows the x86_64 call numbers only.
        if (oldKernel) continue;
#endif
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
