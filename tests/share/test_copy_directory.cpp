// The directory copy: 0 only when the whole tree arrived; the source is
// removed by a move only as its entries are carried.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "kill_point.h"
#include "share_helpers.h"
#include "kest/copy.h"
#include "kest/err.h"
#include "kest/plat_smbattr.h"
#include "kest/plat_time.h"

namespace {

using sharetest::DirNames;
using sharetest::MakeDir;
using sharetest::ResetErr;

int g_cancelAt = -1; // cancel when this many questions were answered
int g_asked;
int CancelAt()
{
    return g_cancelAt >= 0 && g_asked++ >= g_cancelAt;
}

// Every entry below root: relative name -> "d <mode>", "l <text>" or "f <mode> <bytes>".
std::map<std::string, std::string> Tree(const std::string &root, bool modes = true)
{
    std::map<std::string, std::string> out;
    std::vector<std::string> todo{""};
    while (!todo.empty()) {
        std::string rel = todo.back();
        todo.pop_back();
        for (const std::string &n : DirNames(root + rel)) {
            std::string r = rel + "/" + n, p = root + r;
            struct stat st;
            if (lstat(p.c_str(), &st) != 0) continue;
            std::string mode = modes ? std::to_string(st.st_mode & 07777) + " " : "";
            if (S_ISDIR(st.st_mode)) {
                out[r] = "d " + mode;
                todo.push_back(r);
            } else if (S_ISLNK(st.st_mode)) {
                char buf[4096];
                ssize_t k = readlink(p.c_str(), buf, sizeof buf);
                out[r] = "l " + std::string(buf, k > 0 ? size_t(k) : 0);
            } else if (S_ISREG(st.st_mode)) {
                out[r] = "f " + mode + harness::ReadFile(p);
            } else {
                out[r] = "other";
            }
        }
    }
    return out;
}

void Fixture(const std::string &root)
{
    harness::WriteFile(root + "/a.txt", "a", 0644);
    harness::WriteFile(root + "/sub/b.txt", "b", 0600);
    harness::WriteFile(root + "/sub/deeper/c.txt", "c", 0640);
    MakeDir(root + "/empty");
    ASSERT_EQ(chmod((root + "/sub").c_str(), 02775), 0);
    ASSERT_EQ(symlink("a.txt", (root + "/link").c_str()), 0);
    harness::WriteFile(root + "/@eaDir/a.txt@KestEAStream", "not walked");
    harness::WriteFile(root + "/._a.txt", "not walked");
}

std::map<std::string, std::string> Walked(std::map<std::string, std::string> t)
{
    for (auto it = t.begin(); it != t.end();)
        it = it->first.find("@eaDir") != std::string::npos || it->first.find("/._") != std::string::npos ? t.erase(it)
                                                                                                          : ++it;
    return t;
}

KESTCOPYOPT Opt(int move)
{
    KESTCOPYOPT o{};
    o.move = move;
    o.keepOwner = 1;
    o.noMediaIndex = 1;
    o.pfnCancel = CancelAt;
    return o;
}

} // namespace

// Copy and move, within a volume and across: the tree arrives with its
// modes (setgid kept on folders) and links; hidden working files are left to
// the working-file step.
TEST(CopyDirectory, CopyAndMove)
{
    harness::MakeVolume("/volume1", "ext4", 32);
    harness::MakeVolume("/volume2", "ext4", 32);
    Fixture("/volume1/s");
    const auto want = Walked(Tree("/volume1/s"));
    KESTCOPYOPT o = Opt(0);
    EXPECT_EQ(KESTCopyDirectory("/volume1/s", "/volume2/t", &o), 0);
    EXPECT_EQ(Walked(Tree("/volume2/t")), want);
    EXPECT_EQ(Tree("/volume2/t").count("/._a.txt"), 0u);
    EXPECT_EQ(Tree("/volume2/t").at("/sub"), "d 1533 "); // 02775

    o = Opt(1);
    EXPECT_EQ(KESTCopyDirectory("/volume1/s", "/volume2/m", &o), 0);
    EXPECT_EQ(Walked(Tree("/volume2/m")), want);
    EXPECT_FALSE(harness::Exists("/volume1/s/sub/b.txt"));

    // Within one volume: one rename.
    Fixture("/volume1/r");
    EXPECT_EQ(KESTCopyDirectory("/volume1/r", "/volume1/moved", &o), 0);
    EXPECT_FALSE(harness::Exists("/volume1/r"));
    EXPECT_EQ(harness::ReadFile("/volume1/moved/sub/deeper/c.txt"), "c");
}

// A folder move within one volume on the appliance's kernel (no renameat2:
// an empty placeholder at the new name, then the rename over it), killed at
// each of its file changes, then run again: the tree under the new name with
// its modes, the old name gone. Killed after the placeholder, the rerun once
// merged into it: the folder 0700 and the source left empty.
TEST(CopyDirectory, MoveKilledOnOldKernelFinishedByRerun)
{
#if !defined(__x86_64__)
    GTEST_SKIP() << "the filter knows the x86_64 call numbers only";
#endif
    harness::MakeVolume("/volume1", "ext4", 32);
    Fixture("/volume1/r");
    ASSERT_EQ(chmod("/volume1/r", 0775), 0);
    const auto want = Tree("/volume1/r");
    for (long n = 1;; ++n) {
        SCOPED_TRACE("killed at " + std::to_string(n));
        std::filesystem::remove_all("/volume1/r");
        std::filesystem::remove_all("/volume1/moved");
        Fixture("/volume1/r");
        ASSERT_EQ(chmod("/volume1/r", 0775), 0);
        bool finished = false;
        const long reached = harness::RunKilledAt(
            [] {
                if (!harness::FailNewSystemCalls()) return 2;
                KESTCOPYOPT o = Opt(1);
                return KESTCopyDirectory("/volume1/r", "/volume1/moved", &o) == 0 ? 0 : 1;
            },
            n, &finished);
        ASSERT_GE(reached, 0);
        // Killed after the rename there is nothing left to run.
        if (!finished && harness::Exists("/volume1/r")) {
            ASSERT_LT(n, 40);
            KESTCOPYOPT o = Opt(1);
            EXPECT_EQ(KESTCopyDirectory("/volume1/r", "/volume1/moved", &o), 0);
        }
        EXPECT_FALSE(harness::Exists("/volume1/r"));
        EXPECT_EQ(Tree("/volume1/moved"), want);
        struct stat st{};
        EXPECT_EQ(lstat("/volume1/moved", &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0775u);
        if (finished) break;
    }
}

// A cancel at entry 3 of a move between volumes: -1 with ERR_CANCELLED, and
// source and target together still hold every file.
TEST(CopyDirectory, CancelledMoveLosesNothing)
{
    harness::MakeVolume("/volume1", "ext4", 32);
    harness::MakeVolume("/volume2", "ext4", 32);
    for (int i = 0; i < 60; ++i) harness::WriteFile("/volume1/s/f" + std::to_string(i), "bytes " + std::to_string(i));
    KESTCOPYOPT o = Opt(1);
    g_cancelAt = 50;
    g_asked = 0;
    ResetErr();
    EXPECT_EQ(KESTCopyDirectory("/volume1/s", "/volume2/t", &o), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_CANCELLED);
    g_cancelAt = -1;
    // A file may be on both sides (published, then the cancel kept its source).
    std::set<std::string> all;
    for (const char *d : {"/volume1/s", "/volume2/t"})
        for (const std::string &n : DirNames(d)) {
            EXPECT_EQ(harness::ReadFile(std::string(d) + "/" + n), "bytes " + n.substr(1)) << d << "/" << n;
            all.insert(n);
        }
    EXPECT_EQ(all.size(), 60u);
    EXPECT_LT(DirNames("/volume2/t").size(), 60u);
}

// A failed entry: the walk goes on and reports ERR_COPY_FAILED; with
// stopOnError it stops there. FIFOs and sockets are skipped.
TEST(CopyDirectory, FailedEntriesAndSpecialFiles)
{
    harness::MountTmpfs("tmpfs", "/share", 1024);
    harness::WriteFile("/share/s/a/x", "x");
    harness::WriteFile("/share/s/b", "b");
    harness::WriteFile("/share/t/a", "a file where a folder must go");
    KESTCOPYOPT o = Opt(0);
    ResetErr();
    EXPECT_EQ(KESTCopyDirectory("/share/s", "/share/t", &o), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_COPY_FAILED);
    EXPECT_EQ(harness::ReadFile("/share/t/b"), "b");

    MakeDir("/share/s2");
    ASSERT_EQ(mkfifo("/share/s2/fifo", 0644), 0);
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    strcpy(addr.sun_path, "/share/s2/sock");
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    harness::WriteFile("/share/s2/file", "f");
    EXPECT_EQ(KESTCopyDirectory("/share/s2", "/share/t2", &o), 0);
    EXPECT_EQ(DirNames("/share/t2"), std::set<std::string>{"file"});
    close(sock);

    // A folder where a file of the tree would go is kept, as the file copy
    // keeps any target without overwrite.
    harness::WriteFile("/share/s3/f", "file");
    harness::WriteFile("/share/s3/g", "g");
    harness::WriteFile("/share/t3/f/inside", "folder's");
    ResetErr();
    EXPECT_EQ(KESTCopyDirectory("/share/s3", "/share/t3", &o), 0);
    EXPECT_EQ(harness::ReadFile("/share/t3/f/inside"), "folder's");
    EXPECT_EQ(harness::ReadFile("/share/t3/g"), "g");
}

TEST(CopyDirectory, StopOnError)
{
    harness::MountTmpfs("tmpfs", "/share", 1024);
    for (int i = 0; i < 20; ++i) harness::WriteFile("/share/s/z" + std::to_string(i), "z");
    harness::WriteFile("/share/s/a/x", "x");
    for (int i = 20; i < 40; ++i) harness::WriteFile("/share/s/z" + std::to_string(i), "z");
    harness::WriteFile("/share/t/a", "a file where a folder must go");
    harness::WriteFile("/share/u/a", "a file where a folder must go");
    KESTCOPYOPT o = Opt(0);
    ResetErr();
    EXPECT_EQ(KESTCopyDirectory("/share/s", "/share/u", &o), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_COPY_FAILED);
    EXPECT_EQ(DirNames("/share/u").size(), 41u); // everything else arrived
    // With stopOnError the walk ends at the failed entry with its own code.
    o.stopOnError = 1;
    ResetErr();
    EXPECT_EQ(KESTCopyDirectory("/share/s", "/share/t", &o), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_NOT_DIRECTORY);
    EXPECT_LT(DirNames("/share/t").size(), 41u);
}

// FAT: reserved characters replaced; two names made one collide and are
// neither overwritten nor kept silently; a link cannot go there.
TEST(CopyDirectory, Fat)
{
    harness::MountTmpfs("tmpfs", "/usb", 1024);
    harness::MountTmpfs("tmpfs", "/share", 1024);
    harness::WriteFile(KPLAT_DIR "/fstype", "/usb 4D44\n");
    harness::WriteFile("/share/s/a:b", "colon");
    harness::WriteFile("/share/s/a?b", "question");
    harness::WriteFile("/share/s/x:y/in", "in");
    KESTCOPYOPT o = Opt(0);
    o.keepOwner = 0;
    ResetErr();
    EXPECT_EQ(KESTCopyDirectory("/share/s", "/usb/t", &o), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_COPY_FAILED);
    const auto names = DirNames("/usb/t");
    EXPECT_EQ(names.count("a-b"), 1u);
    EXPECT_EQ(harness::ReadFile("/usb/t/x-y/in"), "in");
    // With a conflict callback the second file takes another name.
    o.pfnConflictName = copyConflictName;
    EXPECT_EQ(KESTCopyDirectory("/share/s", "/usb/u", &o), 0);
    EXPECT_EQ(DirNames("/usb/u"), (std::set<std::string>{"a-b", "a-b (1)", "x-y"}));
    std::set<std::string> bytes{harness::ReadFile("/usb/u/a-b"), harness::ReadFile("/usb/u/a-b (1)")};
    EXPECT_EQ(bytes, (std::set<std::string>{"colon", "question"}));
    ASSERT_EQ(symlink("a:b", "/share/s/link"), 0);
    EXPECT_EQ(KESTCopyDirectory("/share/s", "/usb/v", &o), -1);
}

// Working files go with their files whether or not the folder's other files
// have any, and every copy is marked for backup.
TEST(CopyDirectory, WorkingFilesGoWithTheirFiles)
{
    harness::MakeVolume("/volume1", "ext4", 32);
    harness::MakeVolume("/volume2", "ext4", 32);
    harness::WriteFile("/volume1/s/a.txt", "a");
    harness::WriteFile("/volume1/s/b.txt", "b");
    harness::WriteFile("/volume1/s/@eaDir/a.txt@KestEAStream", "stream of a");
    harness::WriteFile("/volume1/s/bare/c.txt", "c");
    harness::WriteFile("/volume1/s/bare/d.txt", "d");
    KESTCOPYOPT o = Opt(0);
    EXPECT_EQ(KESTCopyDirectory("/volume1/s", "/volume2/t", &o), 0);
    EXPECT_EQ(harness::ReadFile("/volume2/t/@eaDir/a.txt@KestEAStream"), "stream of a");
    EXPECT_FALSE(harness::Exists("/volume2/t/@eaDir/b.txt@KestEAStream"));
    EXPECT_FALSE(harness::Exists("/volume2/t/bare/@eaDir"));
    for (const char *f : {"/volume2/t/a.txt", "/volume2/t/b.txt", "/volume2/t/bare/c.txt", "/volume2/t/bare/d.txt"}) {
        uint32_t attr = 0;
        ASSERT_EQ(KPlatSmbAttrGet(f, &attr, nullptr), 0) << f;
        EXPECT_TRUE(attr & KPLAT_SMB_ARCHIVE) << f;
    }
}

// Against cp -a: the same types, sizes, bytes, modes, owners, times and links.
TEST(CopyDirectory, SameAsCpArchive)
{
    harness::MakeVolume("/volume1", "ext4", 32);
    Fixture("/volume1/s");
    harness::WriteFile("/volume1/s/owned", "o", 0640, 1234, 4321);
    struct timespec times[2] = {{1000000000, 5}, {1200000000, 123456789}};
    ASSERT_EQ(utimensat(AT_FDCWD, "/volume1/s/sub/b.txt", times, 0), 0);
    ASSERT_EQ(system("rm -rf /volume1/s/@eaDir /volume1/s/._a.txt"), 0);
    ASSERT_EQ(system("cp -a /volume1/s /volume1/cp"), 0);
    KESTCOPYOPT o = Opt(0);
    EXPECT_EQ(KESTCopyDirectory("/volume1/s", "/volume1/ours", &o), 0);
    EXPECT_EQ(Tree("/volume1/ours"), Tree("/volume1/cp"));
    for (const char *p : {"/owned", "/sub/b.txt", "/sub", "/link"}) {
        struct stat a {}, b {};
        ASSERT_EQ(lstat((std::string("/volume1/cp") + p).c_str(), &a), 0);
        ASSERT_EQ(lstat((std::string("/volume1/ours") + p).c_str(), &b), 0);
        EXPECT_EQ(a.st_uid, b.st_uid) << p;
        EXPECT_EQ(a.st_gid, b.st_gid) << p;
        EXPECT_EQ(a.st_mtim.tv_sec, b.st_mtim.tv_sec) << p;
        EXPECT_EQ(a.st_mtim.tv_nsec, b.st_mtim.tv_nsec) << p;
    }
}

namespace {

// Every entry below root and root itself ("."), as cp -a keeps them: type,
// mode, owner, mtime to the nanosecond, size and bytes or link text, and the
// "user." attributes.
std::map<std::string, std::string> Entries(const std::string &root)
{
    std::map<std::string, std::string> out;
    std::vector<std::string> todo{""};
    auto describe = [&](const std::string &rel) {
        const std::string p = root + rel;
        struct stat st {};
        if (lstat(p.c_str(), &st) != 0) return std::string("missing");
        std::string d = S_ISDIR(st.st_mode) ? "d" : S_ISLNK(st.st_mode) ? "l" : S_ISREG(st.st_mode) ? "f" : "?";
        d += " mode=" + std::to_string(st.st_mode & 07777) + " owner=" + std::to_string(st.st_uid) + ":" +
             std::to_string(st.st_gid) + " mtime=" + std::to_string(st.st_mtim.tv_sec) + "." +
             std::to_string(st.st_mtim.tv_nsec);
        if (S_ISREG(st.st_mode)) d += " size=" + std::to_string(st.st_size) + " bytes=" + harness::ReadFile(p);
        if (S_ISLNK(st.st_mode)) {
            char buf[4096];
            ssize_t k = readlink(p.c_str(), buf, sizeof buf);
            d += " text=" + std::string(buf, k > 0 ? size_t(k) : 0);
        } else {
            char names[4096];
            ssize_t n = listxattr(p.c_str(), names, sizeof names);
            std::set<std::string> attrs;
            for (ssize_t at = 0; at < n; at += ssize_t(strlen(names + at)) + 1) {
                char v[256];
                ssize_t k = getxattr(p.c_str(), names + at, v, sizeof v);
                if (strncmp(names + at, "user.", 5) == 0) attrs.insert(names + at + ("=" + std::string(v, k > 0 ? size_t(k) : 0)));
            }
            for (const std::string &a : attrs) d += " " + a;
        }
        return d;
    };
    out["."] = describe("");
    while (!todo.empty()) {
        std::string rel = todo.back();
        todo.pop_back();
        for (const std::string &n : DirNames(root + rel)) {
            std::string r = rel + "/" + n;
            out[r] = describe(r);
            if (out[r][0] == 'd') todo.push_back(r);
        }
    }
    return out;
}

void SetTimes(const std::string &path, long sec, long nsec)
{
    struct timespec t[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), t, AT_SYMLINK_NOFOLLOW), 0) << path;
}

} // namespace

// Against cp -a, entry by entry, on a tree with nested and empty folders, a
// sparse file, modes, owners, nanosecond times on files, folders and links,
// and user attributes on files and folders. The sparse copy takes no more
// blocks than cp's.
TEST(CopyDirectory, SameAsCpArchiveWithAttributesAndSparse)
{
    harness::MakeVolume("/volume1", "ext4", 64);
    const std::string s = "/volume1/s";
    harness::WriteFile(s + "/top.txt", "top", 0640, 1500, 1600);
    harness::WriteFile(s + "/a/b/c/deep.txt", "deep", 0600, 2000, 2001);
    MakeDir(s + "/a/empty");
    ASSERT_EQ(chmod((s + "/a").c_str(), 0750), 0);
    ASSERT_EQ(chown((s + "/a/b").c_str(), 1500, 1600), 0);
    ASSERT_EQ(symlink("../top.txt", (s + "/a/up").c_str()), 0);
    ASSERT_EQ(lchown((s + "/a/up").c_str(), 1500, 1600), 0);
    ASSERT_EQ(setxattr((s + "/top.txt").c_str(), "user.colour", "red", 3, 0), 0);
    ASSERT_EQ(setxattr((s + "/top.txt").c_str(), "user.empty", "", 0, 0), 0);
    ASSERT_EQ(setxattr((s + "/a/b").c_str(), "user.folder", "kept", 4, 0), 0);
    // 8 MiB with data at its start and at 6 MiB, a hole at the end.
    int fd = open((s + "/sparse").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 8 << 20), 0);
    ASSERT_EQ(pwrite(fd, "first", 5, 0), 5);
    ASSERT_EQ(pwrite(fd, "second", 6, 6 << 20), 6);
    close(fd);
    SetTimes(s + "/a/up", 1100000000, 11);
    SetTimes(s + "/sparse", 1200000000, 999999999);
    for (const char *d : {"/a/b/c", "/a/b", "/a/empty", "/a", ""}) SetTimes(s + d, 1300000000, 123456789);
    ASSERT_EQ(system("cp -a /volume1/s /volume1/cp"), 0);
    KESTCOPYOPT o = Opt(0);
    EXPECT_EQ(KESTCopyDirectory("/volume1/s", "/volume1/ours", &o), 0);
    const auto ours = Entries("/volume1/ours"), cp = Entries("/volume1/cp");
    EXPECT_EQ(ours, cp);
    EXPECT_EQ(ours.size(), 9u);
    EXPECT_NE(ours.at("/a/b").find(" user.folder=kept"), std::string::npos) << ours.at("/a/b");
    EXPECT_NE(ours.at("/top.txt").find(" user.colour=red user.empty="), std::string::npos) << ours.at("/top.txt");
    struct stat a {}, b {};
    ASSERT_EQ(stat("/volume1/ours/sparse", &a), 0);
    ASSERT_EQ(stat("/volume1/cp/sparse", &b), 0);
    EXPECT_LE(a.st_blocks, b.st_blocks);
    EXPECT_LT(a.st_blocks, 8 << 11); // holes kept
}

// Hard links in the tree become separate files with the same bytes; the
// source keeps its links.
TEST(CopyDirectory, HardLinksBecomeSeparateFiles)
{
    harness::MakeVolume("/volume1", "ext4", 32);
    harness::WriteFile("/volume1/s/a", "shared bytes");
    MakeDir("/volume1/s/sub");
    ASSERT_EQ(link("/volume1/s/a", "/volume1/s/b"), 0);
    ASSERT_EQ(link("/volume1/s/a", "/volume1/s/sub/c"), 0);
    KESTCOPYOPT o = Opt(0);
    EXPECT_EQ(KESTCopyDirectory("/volume1/s", "/volume1/t", &o), 0);
    std::set<ino_t> inodes;
    for (const char *p : {"/a", "/b", "/sub/c"}) {
        const std::string path = std::string("/volume1/t") + p;
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0) << p;
        EXPECT_EQ(st.st_nlink, 1u) << p;
        EXPECT_EQ(harness::ReadFile(path), "shared bytes");
        inodes.insert(st.st_ino);
    }
    EXPECT_EQ(inodes.size(), 3u);
    struct stat st {};
    ASSERT_EQ(stat("/volume1/s/a", &st), 0);
    EXPECT_EQ(st.st_nlink, 3u);
}

namespace {

// How often the simulation saw the archive bit of path cleared (0x201).
int ArchiveClears(const std::string &path)
{
    const std::string calls = harness::ReadFile(KPLAT_DIR "/smbattr/calls"), line = "fcntl " + path + " 0x201\n";
    int n = 0;
    for (size_t at = calls.find(line); at != std::string::npos; at = calls.find(line, at + 1))
        if (at == 0 || calls[at - 1] == '\n') ++n;
    return n;
}

} // namespace

// With cleanArchiveBit, each source folder's archive bit is cleared once,
// after its first copied entry; a folder with nothing copied keeps it. The
// single-file copy clears its source's bit.
TEST(CopyDirectory, ArchiveBitOncePerFolder)
{
    harness::MountTmpfs("tmpfs", "/share", 1024);
    for (const char *f : {"/share/s/f1", "/share/s/f2", "/share/s/f3", "/share/s/sub/g1", "/share/s/sub/g2"})
        harness::WriteFile(f, "x");
    MakeDir("/share/s/empty");
    harness::WriteFile(KPLAT_DIR "/smbattr/calls", ""); // the simulation logs into it
    KESTCOPYOPT o = Opt(0);
    o.cleanArchiveBit = 1;
    EXPECT_EQ(KESTCopyDirectory("/share/s", "/share/t", &o), 0);
    EXPECT_EQ(ArchiveClears("/share/s"), 1);
    EXPECT_EQ(ArchiveClears("/share/s/sub"), 1);
    EXPECT_EQ(ArchiveClears("/share/s/empty"), 0);
    EXPECT_EQ(ArchiveClears("/share/s/f1"), 0); // files: the single-file copy's option
    // Without the option nothing is cleared.
    o.cleanArchiveBit = 0;
    EXPECT_EQ(KESTCopyDirectory("/share/s", "/share/u", &o), 0);
    EXPECT_EQ(ArchiveClears("/share/s"), 1);

    o.cleanArchiveBit = 1;
    EXPECT_EQ(KESTCopySingleFile("/share/s/f1", "/share/single", &o), 0);
    EXPECT_EQ(ArchiveClears("/share/s/f1"), 1);
    EXPECT_EQ(harness::ReadFile("/share/single"), "x");
}

// A move onto FAT: names made one collide. Without a conflict callback the
// second stays in the source and the walk reports it; with one, both arrive
// and the source is emptied. A folder that collides with a file fails alone.
TEST(CopyDirectory, FatCollisionsInAMove)
{
    harness::MountTmpfs("tmpfs", "/usb", 1024);
    harness::MountTmpfs("tmpfs", "/share", 1024);
    harness::WriteFile(KPLAT_DIR "/fstype", "/usb 4D44\n");
    for (int callback : {0, 1}) {
        SCOPED_TRACE(callback);
        ASSERT_EQ(system("rm -rf /share/s /usb/t"), 0);
        harness::WriteFile("/share/s/a:b", "colon");
        harness::WriteFile("/share/s/a?b", "question");
        KESTCOPYOPT o = Opt(1);
        o.keepOwner = 0;
        o.pfnConflictName = callback ? copyConflictName : nullptr;
        ResetErr();
        EXPECT_EQ(KESTCopyDirectory("/share/s", "/usb/t", &o), callback ? 0 : -1);
        std::set<std::string> arrived;
        for (const std::string &n : DirNames("/usb/t")) arrived.insert(harness::ReadFile("/usb/t/" + n));
        if (callback) {
            EXPECT_EQ(arrived, (std::set<std::string>{"colon", "question"}));
            EXPECT_FALSE(harness::Exists("/share/s"));
        } else {
            EXPECT_EQ(KLIBCErrGet(), ERR_COPY_FAILED);
            EXPECT_EQ(arrived.size(), 1u);
            EXPECT_EQ(DirNames("/share/s").size(), 1u); // the other one, whole
            for (const std::string &n : DirNames("/share/s"))
                EXPECT_EQ(harness::ReadFile("/share/s/" + n), n == "a:b" ? "colon" : "question");
        }
    }
    // A folder and a file made one (tmpfs lists the newest entry first: the
    // folder arrives, then the file takes another name, never its place).
    ASSERT_EQ(system("rm -rf /share/s /usb/t"), 0);
    harness::WriteFile("/share/s/x:y", "file");
    harness::WriteFile("/share/s/x?y/in", "in");
    KESTCOPYOPT o = Opt(0);
    o.keepOwner = 0;
    o.pfnConflictName = copyConflictName;
    EXPECT_EQ(KESTCopyDirectory("/share/s", "/usb/t", &o), 0);
    EXPECT_EQ(harness::ReadFile("/usb/t/x-y/in"), "in");
    EXPECT_EQ(harness::ReadFile("/usb/t/x-y (1)"), "file");
}
