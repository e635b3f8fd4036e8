// The kill harness that the crash sweeps stand on: it stops before every way a
// file changes, in the process under test and in the processes it starts, and
// never at a call that leaves the files as they are.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "harness.h"
#include "kill_point.h"

namespace {

// Fixture deletes and rebuilds this folder, and the paths go unquoted into shell commands, so they
// must stay free of blanks and shell characters.
const std::string kDir = "/etc/killpoint";
const std::string kFile = kDir + "/f";

// One way to change a file. RunKilledAt runs it first, then the test runs it again directly on the
// same fixture, so it must work from the state Fixture leaves. The check must be false in that
// state, or the row fails before anything was changed.
struct Change {
    const char *name;
    std::function<int()> change;       // 0 when it made its change
    std::function<bool()> changed;     // in the test: the change is there
};

struct stat Stat(const std::string &path)
{
    // Zeroed first, so a path that doesn't exist reads as mode 0, owner 0 and size 0, and the link
    // checks are false before the link is made. lstat reports on a link itself, which those checks
    // need.
    struct stat st {};
    lstat(path.c_str(), &st);
    return st;
}

// Turns a condition into the 0-for-success form that the system calls and system() already return.
int Ok(bool f)
{
    return f ? 0 : 1;
}

int OpenAndClose(const char *path, int flags)
{
    // The mode matters only when the flags create the file.
    const int fd = open(path, flags, 0644);
    return fd >= 0 && close(fd) == 0 ? 0 : 1;
}

const Change kChanges[] = {
    {"chmod", [] { return chmod(kFile.c_str(), 0600); }, [] { return (Stat(kFile).st_mode & 0777) == 0600; }},
    {"fchmodat", [] { return fchmodat(AT_FDCWD, kFile.c_str(), 0600, 0); },
     [] { return (Stat(kFile).st_mode & 0777) == 0600; }},
    {"chown", [] { return chown(kFile.c_str(), 7, 8); }, [] { return Stat(kFile).st_uid == 7; }},
    {"lchown", [] { return lchown(kFile.c_str(), 7, 8); }, [] { return Stat(kFile).st_uid == 7; }},
    {"fchownat", [] { return fchownat(AT_FDCWD, kFile.c_str(), 7, 8, AT_SYMLINK_NOFOLLOW); },
     [] { return Stat(kFile).st_uid == 7; }},
    {"symlink", [] { return symlink("f", (kDir + "/l").c_str()); }, [] { return S_ISLNK(Stat(kDir + "/l").st_mode); }},
    {"symlinkat", [] { return symlinkat("f", AT_FDCWD, (kDir + "/l").c_str()); },
     [] { return S_ISLNK(Stat(kDir + "/l").st_mode); }},
    {"utimensat",
     [] {
         // Access and modification time both become 1000 seconds after the epoch, a value that a
         // freshly written file won't have.
         const timespec times[2] = {{1000, 0}, {1000, 0}};
         return utimensat(AT_FDCWD, kFile.c_str(), times, 0);
     },
     [] { return Stat(kFile).st_mtime == 1000; }},
    {"copy_file_range",
     [] {
         // Neither open creates or truncates, so the first counted call is the copy itself. It
         // puts the 3 bytes of src over "old" and leaves the newline, giving "new\n".
         const int in = open((kDir + "/src").c_str(), O_RDONLY), out = open(kFile.c_str(), O_WRONLY);
         return Ok(in >= 0 && out >= 0 && copy_file_range(in, nullptr, out, nullptr, 3, 0) == 3);
     },
     [] { return harness::ReadFile(kFile) == "new\n"; }},
    {"open creating", [] { return OpenAndClose((kDir + "/n").c_str(), O_WRONLY | O_CREAT); },
     [] { return harness::Exists(kDir + "/n"); }},
    {"open truncating", [] { return OpenAndClose(kFile.c_str(), O_WRONLY | O_TRUNC); },
     [] { return Stat(kFile).st_size == 0; }},
#ifdef SYS_open
    {"old open creating", [] { return Ok(syscall(SYS_open, (kDir + "/n").c_str(), O_WRONLY | O_CREAT, 0644) >= 0); },
     [] { return harness::Exists(kDir + "/n"); }},
#endif
#ifdef SYS_creat
    {"creat", [] { return Ok(syscall(SYS_creat, (kDir + "/n").c_str(), 0644) >= 0); },
     [] { return harness::Exists(kDir + "/n"); }},
#endif
    // Processes the code under test starts change files as it does.
    {"rm started", [] { return system(("rm " + kFile).c_str()); }, [] { return !harness::Exists(kFile); }},
    {"mkdir -p started", [] { return system(("mkdir -p " + kDir + "/d/e").c_str()); },
     [] { return harness::Exists(kDir + "/d/e"); }},
    {"sed -i started", [] { return system(("sed -i s/old/new/ " + kFile).c_str()); },
     [] { return harness::ReadFile(kFile) == "new\n"; }},
    {"chmod started", [] { return system(("chmod 600 " + kFile).c_str()); },
     [] { return (Stat(kFile).st_mode & 0777) == 0600; }},
};

// A failed ASSERT here returns from Fixture only, and the calling test carries on. kFile starts
// with 4 bytes, and src has 3 with no newline, sizes that the copy and the read test rely on.
void Fixture()
{
    ASSERT_EQ(0, system(("rm -rf " + kDir).c_str()));
    ASSERT_EQ(0, mkdir(kDir.c_str(), 0755));
    harness::WriteFile(kFile, "old\n");
    harness::WriteFile(kDir + "/src", "new");
}

}  // namespace

// Killed at its first counted call, each change has not been made; run
// untraced, it has.
TEST(KillPoint, StopsBeforeEveryWayAFileChanges)
{
    if (!harness::TracerKnowsCalls())
        GTEST_SKIP() << "the tracer reads the call numbers of a native host program only; this one is 32-bit, "
                        "foreign or emulated, and the programs it starts are the host's";
    for (const Change &c : kChanges) {
        // Rebuilt for each row, since the rows leave new modes, owners, links or a missing file
        // behind.
        Fixture();
        bool finished = false;
        // The 1 asked for is the first counted call, and getting 1 back means the run was stopped
        // there.
        EXPECT_EQ(1, harness::RunKilledAt(c.change, 1, &finished)) << c.name << " is no kill point";
        EXPECT_FALSE(c.changed()) << c.name << " changed the file before its kill point";
        // The same change now runs in the test process. Without this, a change that never works
        // would pass the check above.
        EXPECT_EQ(0, c.change()) << c.name;
        EXPECT_TRUE(c.changed()) << c.name << " did not run";
    }
}

// Reading, and opening without creating or truncating, are no kill points.
TEST(KillPoint, ReadingIsNoKillPoint)
{
    if (!harness::TracerKnowsCalls())
        GTEST_SKIP() << "the tracer reads the call numbers of a native host program only; this one is 32-bit, "
                        "foreign or emulated, and the programs it starts are the host's";
    Fixture();
    bool finished = false;
    // Position 0 kills nothing, so the result is the total number of counted calls.
    const long total = harness::RunKilledAt(
        [] {
            char buf[8];
            // Opened for writing, yet with neither O_CREAT nor O_TRUNC, so the open alone alters
            // nothing. The read expects 4 because the fixture's "old\n" is shorter than the
            // buffer.
            const int fd = open(kFile.c_str(), O_RDWR | O_APPEND);
            return Ok(fd >= 0 && read(fd, buf, sizeof buf) == 4 && close(fd) == 0 &&
                      system(("test -s " + kFile).c_str()) == 0);
        },
        0, &finished);
    // A run that broke off early could also count 0 calls, so the total means something only if
    // the run reached its end.
    EXPECT_TRUE(finished);
    EXPECT_EQ(0, total);
}
