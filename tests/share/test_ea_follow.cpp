// Working files that follow their file (copy, move, rename, removal between
// @eaDir volumes and volumes that keep "._" companions), and the FAT names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "kill_point.h"
#include "share_helpers.h"
#include "kest/byteorder.h"
#include "kest/copy.h"
#include "kest/ea.h"
#include "kest/eas.h"
#include "kest/err.h"
#include "kest/plat_smbattr.h"
#include "kest/conf.h"
#include "kest/index.h"
#include "kest/plat_time.h"
#include "kest/share.h"

namespace {

using sharetest::DirNames;
using sharetest::MakeDir;
using sharetest::ResetErr;

std::string Be32(uint32_t v)
{
    uint8_t b[4];
    store_be32(b, v);
    return std::string(reinterpret_cast<char *>(b), 4);
}

// A 13-entry resource working file with the fork at 741 and the Finder info
// (flags clear) at 653, and the 2-entry companion it converts into.
std::string Res13(const std::string &fork)
{
    std::string s = Be32(KESTEAS_AD_MAGIC) + Be32(KESTEAS_AD_VERSION) + "Mac OS X        " + std::string("\0\x0d", 2);
    for (uint32_t id : {1u, 3u, 4u, 5u, 6u, 7u, 8u, 10u, 11u, 12u, 13u}) s += Be32(id) + Be32(0) + Be32(0);
    s += Be32(9) + Be32(653) + Be32(32) + Be32(2) + Be32(741) + Be32(uint32_t(fork.size()));
    s.resize(741, '\0');
    s.replace(653, 8, "FINDERIN");
    return s + fork;
}
std::string Companion(const std::string &fork)
{
    std::string finder = "FINDERIN" + std::string(24, '\0');
    return Be32(KESTEAS_AD_MAGIC) + Be32(KESTEAS_AD_VERSION) + "Mac OS X        " + std::string("\0\x02", 2) +
           Be32(9) + Be32(50) + Be32(32) + Be32(2) + Be32(82) + Be32(uint32_t(fork.size())) + finder + fork;
}
const std::string kStream = std::string("\0\x05\x16\x07", 4) + "stream bytes, copied as they are";

// Marks folders as FAT or NTFS for the file-system type lookup.
void MarkTypes()
{
    harness::WriteFile(KPLAT_DIR "/fstype", "/usb 4D44\n/usb2 4D44\n/ntfs 5346544E\n/ntfs2 5346544E\n");
}

// Every file below root (relative name -> bytes; links as "-> target").
std::map<std::string, std::string> Tree(const std::string &root)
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
            if (S_ISDIR(st.st_mode)) {
                out[r + "/"] = "";
                todo.push_back(r);
            } else if (S_ISLNK(st.st_mode)) {
                char buf[4096];
                ssize_t k = readlink(p.c_str(), buf, sizeof buf);
                out[r] = "-> " + std::string(buf, k > 0 ? size_t(k) : 0);
            } else {
                out[r] = harness::ReadFile(p);
            }
        }
    }
    return out;
}

uint32_t SmbAttr(const std::string &path)
{
    uint32_t a = 0;
    EXPECT_EQ(KPlatSmbAttrGet(path.c_str(), &a, nullptr), 0) << path;
    return a;
}

void Volumes()
{
    harness::MountTmpfs("/dev/md2", "/volume1", 8192);
    harness::MountTmpfs("/dev/md3", "/volume2", 8192);
    MarkTypes();
}

// An entry with all three kinds of working files on an @eaDir volume.
void FullEntry(const std::string &dir, const std::string &name, const std::string &fork)
{
    harness::WriteFile(dir + "/" + name, "main");
    harness::WriteFile(dir + "/@eaDir/" + name + "@KestResource", Res13(fork));
    harness::WriteFile(dir + "/@eaDir/" + name + "@KestEAStream", kStream);
    harness::WriteFile(dir + "/@eaDir/" + name + "/KEST@thumb", "thumbnail");
}

} // namespace

// The copy between the kinds of volumes, each direction copied and moved.
// Expected trees are written out whole: what arrived, what stayed.
TEST(EaCopy, Directions)
{
    Volumes();
    const std::string fork = "resource fork bytes";
    struct Case {
        const char *what;
        std::string src, dst;
        bool move, withFolder;
        std::map<std::string, std::string> srcAfter, dstAfter; // below the two folders
    } cases[] = {
        {"@eaDir to @eaDir, copy", "/volume1/s/a.txt", "/volume2/t/a.txt", false, false,
         {{"/@eaDir/", ""}, {"/@eaDir/a.txt/", ""}, {"/@eaDir/a.txt/KEST@thumb", "thumbnail"},
          {"/@eaDir/a.txt@KestEAStream", kStream}, {"/@eaDir/a.txt@KestResource", Res13(fork)}, {"/a.txt", "main"}},
         {{"/@eaDir/", ""}, {"/@eaDir/a.txt/", ""}, {"/@eaDir/a.txt/KEST@thumb", "thumbnail"},
          {"/@eaDir/a.txt@KestEAStream", kStream}, {"/@eaDir/a.txt@KestResource", Res13(fork)}, {"/a.txt", "main"}}},
        {"@eaDir to @eaDir, move", "/volume1/s/a.txt", "/volume2/t/a.txt", true, false, {},
         {{"/@eaDir/", ""}, {"/@eaDir/a.txt/", ""}, {"/@eaDir/a.txt/KEST@thumb", "thumbnail"},
          {"/@eaDir/a.txt@KestEAStream", kStream}, {"/@eaDir/a.txt@KestResource", Res13(fork)}, {"/a.txt", "main"}}},
        {"@eaDir to FAT, copy, reserved character", "/volume1/s/a:b.txt", "/usb/t/a:b.txt", false, false,
         {{"/@eaDir/", ""}, {"/@eaDir/a:b.txt/", ""}, {"/@eaDir/a:b.txt/KEST@thumb", "thumbnail"},
          {"/@eaDir/a:b.txt@KestEAStream", kStream}, {"/@eaDir/a:b.txt@KestResource", Res13(fork)},
          {"/a:b.txt", "main"}},
         {{"/._a-b.txt", Companion(fork)}, {"/a:b.txt", "main"}}},
        {"@eaDir to FAT, move", "/volume1/s/a.txt", "/usb/t/a.txt", true, false, {},
         {{"/._a.txt", Companion(fork)}, {"/a.txt", "main"}}},
        {"@eaDir to NTFS, move with the folder", "/volume1/s/a.txt", "/ntfs/t/a.txt", true, true, {},
         {{"/._a.txt", Companion(fork)}, {"/@eaDir/", ""}, {"/@eaDir/a.txt/", ""},
          {"/@eaDir/a.txt/KEST@thumb", "thumbnail"}, {"/a.txt", "main"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const char *d : {"/volume1/s", "/volume2/t", "/usb/t", "/ntfs/t"}) ASSERT_EQ(system((std::string("rm -rf ") + d).c_str()), 0);
        const std::string srcDir = c.src.substr(0, c.src.rfind('/')), dstDir = c.dst.substr(0, c.dst.rfind('/'));
        const std::string name = c.src.substr(c.src.rfind('/') + 1);
        FullEntry(srcDir, name, fork);
        harness::WriteFile(c.dst, "main");
        if (c.move) unlink(c.src.c_str());
        EXPECT_EQ(KESTEACopy(c.src.c_str(), c.dst.c_str(), c.move, c.withFolder, -1, -1, 0, 0), 0);
        std::map<std::string, std::string> srcAfter = c.srcAfter;
        EXPECT_EQ(Tree(srcDir), srcAfter);
        EXPECT_EQ(Tree(dstDir), c.dstAfter);
        EXPECT_TRUE(SmbAttr(c.dst) & KPLAT_SMB_ARCHIVE);
    }
}

// From companions: converted into working files, or carried as they are.
TEST(EaCopy, FromCompanions)
{
    Volumes();
    const std::string fork = "fork";
    harness::WriteFile("/usb/s/a.txt", "main");
    harness::WriteFile("/usb/s/._a.txt", Res13(fork));
    harness::WriteFile("/volume2/t/a.txt", "main");
    EXPECT_EQ(KESTEACopy("/usb/s/a.txt", "/volume2/t/a.txt", 1, 0, -1, -1, 0, 0), 0);
    EXPECT_EQ(harness::ReadFile("/volume2/t/@eaDir/a.txt@KestResource"), Companion(fork));
    EXPECT_FALSE(harness::Exists("/usb/s/._a.txt"));

    // NTFS to NTFS: the companion is carried byte for byte; copy keeps it.
    harness::WriteFile("/ntfs/s/b.txt", "main");
    harness::WriteFile("/ntfs/s/._b.txt", Companion(fork));
    harness::WriteFile("/ntfs2/t/b.txt", "main");
    EXPECT_EQ(KESTEACopy("/ntfs/s/b.txt", "/ntfs2/t/b.txt", 0, 0, -1, -1, 0, 0), 0);
    EXPECT_EQ(harness::ReadFile("/ntfs2/t/._b.txt"), Companion(fork));
    EXPECT_EQ(harness::ReadFile("/ntfs/s/._b.txt"), Companion(fork));
    harness::WriteFile("/usb/t/b.txt", "main");
    EXPECT_EQ(KESTEACopy("/ntfs/s/b.txt", "/usb/t/b.txt", 1, 0, -1, -1, 0, 0), 0);
    EXPECT_EQ(harness::ReadFile("/usb/t/._b.txt"), Companion(fork));
    EXPECT_FALSE(harness::Exists("/ntfs/s/._b.txt"));

    // Nothing to carry: 0, the destination still gets its archive bit.
    harness::WriteFile("/volume1/s/none.txt", "main");
    harness::WriteFile("/volume2/t/none.txt", "main");
    EXPECT_EQ(KESTEACopy("/volume1/s/none.txt", "/volume2/t/none.txt", 0, 0, -1, -1, 0, 0), 0);
    EXPECT_TRUE(SmbAttr("/volume2/t/none.txt") & KPLAT_SMB_ARCHIVE);
    // A source with no resource fork ends a copy to FAT at once.
    EXPECT_EQ(KESTEACopy("/volume1/s/none.txt", "/usb/t/none.txt", 0, 0, -1, -1, 0, 0), 0);
    EXPECT_FALSE(harness::Exists("/usb/t/._none.txt"));
}

// Older working files are converted on the way.
TEST(EaCopy, OlderFormatSource)
{
    Volumes();
    harness::WriteFile("/volume1/s/a.txt", "main");
    harness::WriteFile("/volume1/s/@eaDir/a.txt/comment", "a note");
    harness::WriteFile("/volume1/s/@eaDir/a.txt/KEST:Resource", Res13("f"));
    harness::WriteFile("/volume2/t/a.txt", "main");
    EXPECT_EQ(KESTEACopy("/volume1/s/a.txt", "/volume2/t/a.txt", 1, 0, 2, 2, 0, 0), 0);
    EXPECT_EQ(harness::ReadFile("/volume2/t/@eaDir/a.txt@KestResource"), Res13("f"));
    int fd = open("/volume2/t/@eaDir/a.txt@KestEAStream", O_RDONLY);
    ASSERT_GE(fd, 0);
    KESTEAS *eas = KESTEASOpen(fd, KESTEAS_LOCK_READ);
    ASSERT_NE(eas, nullptr);
    ASSERT_EQ(eas->header.attrCount, 1);
    EXPECT_STREQ(eas->entries[0].name, "comment");
    KESTEASClose(eas);
    close(fd);
    EXPECT_FALSE(harness::Exists("/volume1/s/@eaDir"));
}

// Links where @eaDir, an entry's folder or a working file should be: the
// canaries they point at are never read, written or removed.
TEST(EaCopy, LinksAreLeftAlone)
{
    Volumes();
    harness::WriteFile("/canary/dir/a.txt@KestResource", "canary resource");
    harness::WriteFile("/canary/dir/a.txt/KEST@thumb", "canary thumb");
    harness::WriteFile("/canary/file", "canary file");
    const auto canaries = Tree("/canary");
    struct Case {
        const char *what;
        void (*setup)();
    } cases[] = {
        {"source @eaDir", [] {
             harness::WriteFile("/volume1/s/a.txt", "main");
             ASSERT_EQ(symlink("/canary/dir", "/volume1/s/@eaDir"), 0);
         }},
        {"destination @eaDir", [] {
             FullEntry("/volume1/s", "a.txt", "f");
             ASSERT_EQ(symlink("/canary/dir", "/volume2/t/@eaDir"), 0);
         }},
        {"destination working file", [] {
             FullEntry("/volume1/s", "a.txt", "f");
             MakeDir("/volume2/t/@eaDir");
             ASSERT_EQ(symlink("/canary/file", "/volume2/t/@eaDir/a.txt@KestResource"), 0);
         }},
        {"source entry folder", [] {
             harness::WriteFile("/volume1/s/a.txt", "main");
             MakeDir("/volume1/s/@eaDir");
             ASSERT_EQ(symlink("/canary/dir/a.txt", "/volume1/s/@eaDir/a.txt"), 0);
         }},
        {"destination entry folder", [] {
             FullEntry("/volume1/s", "a.txt", "f");
             MakeDir("/volume2/t/@eaDir");
             ASSERT_EQ(symlink("/canary/dir/a.txt", "/volume2/t/@eaDir/a.txt"), 0);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(system("rm -rf /volume1/s /volume2/t"), 0);
        MakeDir("/volume1/s");
        MakeDir("/volume2/t");
        harness::WriteFile("/volume2/t/a.txt", "main");
        c.setup();
        for (int move : {0, 1}) {
            KESTEACopy("/volume1/s/a.txt", "/volume2/t/a.txt", move, 0, -1, -1, 0, 0);
            EXPECT_EQ(Tree("/canary"), canaries);
            KESTEARemove("/volume2/t/a.txt", -1, nullptr);
            KESTEARename("/volume1/s/a.txt", "/volume1/s/b.txt", -1, nullptr);
            EXPECT_EQ(Tree("/canary"), canaries);
        }
    }
}

// A move whose destination fills up keeps the source's working files whole.
TEST(EaCopy, MoveToFullVolumeKeepsSource)
{
    Volumes();
    harness::MountTmpfs("/dev/md4", "/volume3", 64);
    MarkTypes();
    const std::string big(200 * 1024, 'x');
    FullEntry("/volume1/s", "a.txt", big);
    const auto before = Tree("/volume1/s");
    harness::WriteFile("/volume3/t/a.txt", "main");
    KESTEACopy("/volume1/s/a.txt", "/volume3/t/a.txt", 1, 0, -1, -1, 0, 0);
    // Each working file is whole on one side: carried, or still at the source.
    const auto src = Tree("/volume1/s"), dst = Tree("/volume3/t");
    for (const auto &[name, bytes] : before) {
        if (name.back() == '/') continue;
        auto s = src.find(name), d = dst.find(name);
        EXPECT_TRUE((s != src.end() && s->second == bytes) || (d != dst.end() && d->second == bytes)) << name;
    }
    EXPECT_EQ(src.at("/@eaDir/a.txt@KestResource"), before.at("/@eaDir/a.txt@KestResource"));
    // Nothing partial under a real name, and no temporary file left.
    EXPECT_EQ(dst.count("/@eaDir/a.txt@KestResource"), 0u);
    for (const auto &[name, bytes] : dst) EXPECT_EQ(name.find("/."), std::string::npos) << name;
}

// A file named @eaDir at the destination: the folder cannot be carried, the
// source keeps it, and the move reports the failure.
TEST(EaCopy, DestinationFolderCannotBePrepared)
{
    Volumes();
    FullEntry("/volume1/s", "a.txt", "f");
    harness::WriteFile("/volume2/t/a.txt", "main");
    harness::WriteFile("/volume2/t/@eaDir", "a file");
    EXPECT_EQ(KESTEACopy("/volume1/s/a.txt", "/volume2/t/a.txt", 1, 0, -1, -1, 0, 0), -1);
    EXPECT_EQ(harness::ReadFile("/volume1/s/@eaDir/a.txt/KEST@thumb"), "thumbnail");
    EXPECT_EQ(harness::ReadFile("/volume2/t/@eaDir"), "a file");
    EXPECT_EQ(KESTEACopy("/volume1/s/a.txt", "/volume2/t/a.txt", 0, 0, -1, -1, 0, 0), -1);
    EXPECT_EQ(KESTEACopy("/volume1/s/a.txt", "relative", 0, 0, -1, -1, 0, 0), -1);
    EXPECT_EQ(KESTEACopy(nullptr, "/volume2/t/a.txt", 0, 0, -1, -1, 0, 0), -1);
}

TEST(EaRename, Forms)
{
    Volumes();
    // Only older-format files: converted first, then renamed.
    harness::WriteFile("/volume1/s/b.txt", "main");
    harness::WriteFile("/volume1/s/@eaDir/a.txt/comment", "note");
    harness::WriteFile("/volume1/s/@eaDir/a.txt/KEST:Resource", Res13("f"));
    EXPECT_EQ(KESTEARename("/volume1/s/a.txt", "/volume1/s/b.txt", -1, nullptr), 0);
    EXPECT_EQ(DirNames("/volume1/s/@eaDir"), (std::set<std::string>{"b.txt@KestEAStream", "b.txt@KestResource"}));
    EXPECT_EQ(harness::ReadFile("/volume1/s/@eaDir/b.txt@KestResource"), Res13("f"));
    EXPECT_TRUE(SmbAttr("/volume1/s/b.txt") & KPLAT_SMB_ARCHIVE);

    // Onto an existing folder of another entry: it is removed first.
    harness::WriteFile("/volume1/s/@eaDir/b.txt/KEST@thumb", "old b");
    harness::WriteFile("/volume1/s/@eaDir/b.txt/stale", "stale");
    harness::WriteFile("/volume1/s/@eaDir/c.txt/KEST@thumb", "c");
    EXPECT_EQ(eaRenameForm(0, "/volume1/s/c.txt", "/volume1/s/b.txt", nullptr), 0);
    EXPECT_EQ(DirNames("/volume1/s/@eaDir/b.txt"), std::set<std::string>{"KEST@thumb"});
    EXPECT_EQ(harness::ReadFile("/volume1/s/@eaDir/b.txt/KEST@thumb"), "c");
    EXPECT_EQ(eaRenameForm(1, "/volume1/s/a.txt", "/volume1/s/b.txt", nullptr), -1);

    // Between folders: the new parent's @eaDir is made, the old one goes.
    harness::WriteFile("/volume1/u/b.txt", "main");
    EXPECT_EQ(KESTEARename("/volume1/s/b.txt", "/volume1/u/b.txt", 2, nullptr), 0);
    EXPECT_EQ(DirNames("/volume1/u/@eaDir"),
              (std::set<std::string>{"b.txt", "b.txt@KestEAStream", "b.txt@KestResource"}));
    EXPECT_FALSE(harness::Exists("/volume1/s/@eaDir"));

    // The AppleDouble rename: the companion and the entry's folder, an
    // existing other companion replaced.
    harness::WriteFile("/usb/s/b.txt", "main, renamed already");
    harness::WriteFile("/usb/s/._a.txt", "A");
    harness::WriteFile("/usb/s/._b.txt", "old B");
    harness::WriteFile("/usb/s/@eaDir/a.txt/KEST@thumb", "t");
    EXPECT_EQ(KESTEARename("/usb/s/a.txt", "/usb/s/b.txt", -1, nullptr), 0);
    EXPECT_EQ(harness::ReadFile("/usb/s/._b.txt"), "A");
    EXPECT_FALSE(harness::Exists("/usb/s/._a.txt"));
    EXPECT_EQ(harness::ReadFile("/usb/s/@eaDir/b.txt/KEST@thumb"), "t");
    EXPECT_EQ(KESTEARename(nullptr, "/usb/s/b.txt", -1, nullptr), -1);
}

TEST(EaRemove, BothFormsAndGone)
{
    Volumes();
    FullEntry("/volume1/s", "a.txt", "f");
    harness::WriteFile("/volume1/s/@eaDir/a.txt/sub/deeper", "x");
    EXPECT_EQ(KESTEARemove("/volume1/s/a.txt", -1, nullptr), 0);
    EXPECT_FALSE(harness::Exists("/volume1/s/@eaDir"));
    EXPECT_EQ(KESTEARemove("/volume1/s/a.txt", -1, nullptr), 0);
    EXPECT_EQ(KESTEARemove("/volume1/none/a.txt", 2, nullptr), 0);

    // Another entry's files stay, and so does @eaDir.
    FullEntry("/volume1/s", "a.txt", "f");
    FullEntry("/volume1/s", "b.txt", "f");
    EXPECT_EQ(KESTEARemoveKeepResource("/volume1/s/a.txt", -1, nullptr), 0);
    EXPECT_EQ(DirNames("/volume1/s/@eaDir"),
              (std::set<std::string>{"a.txt@KestResource", "b.txt", "b.txt@KestEAStream", "b.txt@KestResource"}));

    // FAT: the companion (and a folder of the entry) go.
    harness::WriteFile("/usb/s/._a.txt", "c");
    harness::WriteFile("/usb/s/@eaDir/a.txt/KEST@thumb", "t");
    EXPECT_EQ(KESTEARemove("/usb/s/a.txt", -1, nullptr), 0);
    EXPECT_FALSE(harness::Exists("/usb/s/._a.txt"));
    EXPECT_FALSE(harness::Exists("/usb/s/@eaDir"));
    EXPECT_EQ(KESTEARemove("/usb/s/a.txt", -1, nullptr), 0);
    EXPECT_EQ(KESTEARemove(nullptr, -1, nullptr), -1);

    // Relative: looked up on the current folder.
    ASSERT_EQ(chdir("/volume1/s"), 0);
    EXPECT_EQ(KESTEARemove("b.txt", -1, nullptr), 0);
    EXPECT_FALSE(harness::Exists("/volume1/s/@eaDir/b.txt"));
}

TEST(EaRemove, EaDirWithCover)
{
    harness::WriteFile("/share/a/@eaDir/.cover", "c");
    EXPECT_EQ(EARemoveEADir("/share/a/@eaDir/x"), 0);
    EXPECT_FALSE(harness::Exists("/share/a/@eaDir"));
    harness::WriteFile("/share/b/@eaDir/.cover", "c");
    harness::WriteFile("/share/b/@eaDir/other", "o");
    EXPECT_EQ(EARemoveEADir("/share/b/@eaDir/x"), -1);
    EXPECT_TRUE(harness::Exists("/share/b/@eaDir/.cover"));
    MakeDir("/share/c/@eaDir/.cover");
    EXPECT_EQ(EARemoveEADir("/share/c/@eaDir/x"), -1);
    MakeDir("/share/d/@eaDir");
    EXPECT_EQ(EARemoveEADir("/share/d/@eaDir/x"), 0);
    EXPECT_EQ(EARemoveEADir("/share/none/@eaDir/x"), -1);
    EXPECT_EQ(EARemoveEADir("nothing"), -1);
}

TEST(EaArchiveBit, SetsThroughTheRequest)
{
    harness::WriteFile("/share/f", "x");
    EXPECT_EQ(KESTEAArchiveBitSet("/share/f"), 0);
    EXPECT_EQ(SmbAttr("/share/f"), KPLAT_SMB_ARCHIVE);
    ASSERT_EQ(mkfifo("/share/fifo", 0644), 0);
    EXPECT_GE(KESTEAArchiveBitSet("/share/fifo"), -1); // returns: does not block
    ASSERT_EQ(symlink("/share/f", "/share/link"), 0);
    EXPECT_EQ(KESTEAArchiveBitSet("/share/link"), -1);
    EXPECT_EQ(KESTEAArchiveBitSet("/share/none"), -1);
    harness::WriteFile(KPLAT_DIR "/smbattr/off", "");
    EXPECT_EQ(KESTEAArchiveBitSet("/share/f"), -1);
}

// Typical names, every reserved character, the roots and the buffer size.
TEST(FatName, Table)
{
    struct Case {
        const char *in;
        int size;
        const char *out; // nullptr: refused
        unsigned err;
    } cases[] = {
        {"/volume1/a/b:c", 4096, "/volume1/a/b-c", 0},
        {"/x", 4096, "//x", 0},                                  // below the root: two slashes, kept
        {"/a/\"*:<>?\\|\n\r.txt", 4096, "/a/----------.txt", 0}, // every reserved character
        {"/a:b/c", 4096, "/a:b/c", 0},                           // only the last component changes
        {"/a/b/", 4096, "/a/b", 0},                              // a trailing slash, as basename has it
        {"/a//b", 4096, "/a/b", 0},
        {"/a/b?c", 7, "/a/b-c", 0},      // exactly fits
        {"/a/b?c", 6, nullptr, ERR_BUFFER_TOO_SMALL}, // one byte short: nothing cut
        {"/", 4096, nullptr, ERR_BAD_PARAMETERS},
        {"a/b", 4096, nullptr, ERR_BAD_PARAMETERS},
        {"", 4096, nullptr, ERR_BAD_PARAMETERS},
        {"/a", 0, nullptr, ERR_BAD_PARAMETERS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        std::vector<char> out(c.size > 0 ? size_t(c.size) : 1, '#');
        ResetErr();
        int rc = KESTCopyStrReplaceFatReservedChar(c.in, out.data(), c.size);
        if (c.out == nullptr) {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(KLIBCErrGet(), c.err);
        } else {
            EXPECT_EQ(rc, 0);
            EXPECT_STREQ(out.data(), c.out);
        }
    }
    char out[8];
    EXPECT_EQ(KESTCopyStrReplaceFatReservedChar(nullptr, out, 8), -1);
    EXPECT_EQ(KESTCopyStrReplaceFatReservedChar("/a", nullptr, 8), -1);
}

namespace {

// Shares with file and media indexing, as the file-index tests make them.
void IndexedAppliance(const std::string &defaults)
{
    harness::WriteFile(SZF_SMB_CONF, "[photo]\n\tpath=/volume1/photo\n\tfileindex=yes\n\tmediaindex=yes\n"
                                     "[docs]\n\tpath=/volume2/docs\n\tfileindex=yes\n");
    harness::WriteFile(SZF_DEF_KESTINFO, defaults);
    for (const char *dir : {"/volume1/photo/#recycle", "/volume1/@eaDir/photo", "/volume2/docs", "/volume2/@eaDir/docs"})
        MakeDir(dir);
    harness::InstallFake(SZF_KESTINDEX);
    KESTIndexSupportCacheReset();
}

// The detached indexer's calls, waited for (nothing waits for it in the code).
std::vector<std::vector<std::string>> IndexerCalls(size_t want)
{
    for (int i = 0; i < 200; ++i) {
        auto calls = harness::FakeCalls(SZF_KESTINDEX);
        if (calls.size() >= want) return calls;
        usleep(10000);
    }
    return harness::FakeCalls(SZF_KESTINDEX);
}

} // namespace

TEST(EaIndex, Modes)
{
    Volumes();
    IndexedAppliance("supportfileindex=\"yes\"\nsupportphoto=\"yes\"\n");
    harness::WriteFile("/volume1/photo/a.jpg", "a");
    MakeDir("/volume1/photo/album");
    struct Case {
        const char *path, *other;
        int mode;
        std::vector<std::string> call; // empty: no call
    } cases[] = {
        {"/volume1/photo/a.jpg", nullptr, 1, {"-a", "/volume1/photo/a.jpg"}},
        {"/volume1/photo/album", nullptr, 3, {"-A", "/volume1/photo/album"}},
        {"/volume1/photo/b.jpg", nullptr, 7, {"-D", "/volume1/photo/b.jpg"}},
        {"/volume1/photo/b.jpg", "/volume1/photo/a.jpg", 4, {"-N", "/volume1/photo/b.jpg", "/volume1/photo/a.jpg"}},
        // Into the recycle bin: the old name is deleted; out of it: the new one added.
        {"/volume1/photo/#recycle/a.jpg", "/volume1/photo/a.jpg", 4, {"-d", "/volume1/photo/a.jpg"}},
        {"/volume1/photo/album", "/volume1/photo/#recycle/album", 4, {"-A", "/volume1/photo/album"}},
        {"/volume2/docs/x.txt", nullptr, 1, {}},        // no media indexing there
        {"/volume1/photo/a.jpg", nullptr, 4, {}},       // a rename needs both names
        {"/volume1/photo/a.jpg", nullptr, 5, {}},       // no such mode
    };
    size_t calls = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        KESTEAIndex(c.path, c.other, c.mode);
        if (!c.call.empty()) {
            auto got = IndexerCalls(++calls);
            ASSERT_EQ(got.size(), calls);
            EXPECT_EQ(got.back(), c.call);
        }
    }
    usleep(200000);
    EXPECT_EQ(harness::FakeCalls(SZF_KESTINDEX).size(), calls);
    EXPECT_TRUE(harness::SyslogContains("Require both old and new names."));

    // Unsupported: nothing runs.
    IndexedAppliance("supportfileindex=\"yes\"\n");
    KESTEAIndex("/volume1/photo/a.jpg", nullptr, 1);
    usleep(200000);
    EXPECT_EQ(harness::FakeCalls(SZF_KESTINDEX).size(), 0u);
}

// A move between two indexed shares tells both indexers.
TEST(EaCopy, MoveNotifiesTheIndexers)
{
    Volumes();
    IndexedAppliance("supportfileindex=\"yes\"\nsupportphoto=\"yes\"\n");
    FullEntry("/volume2/docs", "a.jpg", "f");
    harness::WriteFile("/volume1/photo/a.jpg", "main");
    unlink("/volume2/docs/a.jpg");
    EXPECT_EQ(KESTEACopy("/volume2/docs/a.jpg", "/volume1/photo/a.jpg", 1, 0, -1, -1, 1, 1), 0);
    EXPECT_EQ(harness::ReadFile("/volume2/@eaDir/docs/KEST@file_index_queue"), "D:a.jpg\n");
    EXPECT_EQ(harness::ReadFile("/volume1/@eaDir/photo/KEST@file_index_queue"), "a:a.jpg\n");
    auto calls = IndexerCalls(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"-N", "/volume1/photo/a.jpg", "/volume2/docs/a.jpg"}));
    // Flags off: nothing is told.
    FullEntry("/volume2/docs", "b.jpg", "f");
    EXPECT_EQ(KESTEACopy("/volume2/docs/b.jpg", "/volume1/photo/b.jpg", 0, 0, -1, -1, 0, 0), 0);
    EXPECT_EQ(harness::ReadFile("/volume1/@eaDir/photo/KEST@file_index_queue"), "a:a.jpg\n");
}

namespace {

// Every entry under the volumes with its bytes.
std::string Trees()
{
    std::string out;
    for (const char *root : {"/volume1", "/volume2"}) {
        std::error_code ec;
        std::vector<std::string> paths;
        for (auto it = std::filesystem::recursive_directory_iterator(root, ec); !ec && it != decltype(it)(); it.increment(ec))
            paths.push_back(it->path().string());
        std::sort(paths.begin(), paths.end());
        for (const std::string &p : paths)
            out += p + (std::filesystem::is_directory(p) ? "/" : "=" + harness::ReadFile(p)) + "\n";
    }
    return out;
}

} // namespace

namespace {

struct EaKillRow {
    const char *what;
    std::function<void()> entry;
    std::function<int()> call;
};

// Each row killed at its file changes, then the same call again: the volumes
// as after one call. def: the points tried of each row (spread over its file
// changes; KEST_KILL_POINTS=<n> or all overrides), 0 for every point.
void KilledThenCalledAgain(const std::vector<EaKillRow> &rows, long def = 0)
{
    Volumes();
    for (const EaKillRow &r : rows) {
        SCOPED_TRACE(r.what);
        auto fixture = [&] {
            for (const char *v : {"/volume1", "/volume2"})
                for (const auto &e : std::filesystem::directory_iterator(v)) std::filesystem::remove_all(e.path());
            r.entry();
        };
        fixture();
        bool finished = false;
        const long total = harness::RunKilledAt(r.call, 0, &finished);
        if (total < 0) GTEST_SKIP() << "cannot be traced here";
        ASSERT_TRUE(finished);
        const std::string want = Trees();
        const char *env = std::getenv("KEST_KILL_POINTS");
        const long points = def == 0 || (env != nullptr && std::string(env) == "all")
                                ? total
                                : harness::EnvCount("KEST_KILL_POINTS", def);
        const long stride = std::max(1L, total / points);
        long wrong = 0, tried = 0;
        for (long n = 1; n <= total; n += stride, ++tried) {
            fixture();
            harness::RunKilledAt(r.call, n, &finished);
            const int again = r.call();
            const std::string got = Trees();
            wrong += again != 0 || got != want;
            EXPECT_EQ(0, again) << "killed at file change " << n << " of " << total;
            EXPECT_EQ(want, got) << "killed at file change " << n << " of " << total;
        }
        std::printf("%s: %ld of %ld kill points wrong (of %ld)\n", r.what, wrong, tried, total);
    }
}

} // namespace

// A rename of the working files between folders.
TEST(EaKill, RenameKilledThenCalledAgain)
{
    KilledThenCalledAgain({
        {"rename between folders",
         [] {
             FullEntry("/volume1/s", "b.txt", "f");
             harness::WriteFile("/volume1/u/b.txt", "main");
             harness::WriteFile("/volume1/u/@eaDir/b.txt/stale", "another entry's");
         },
         [] { return KESTEARename("/volume1/s/b.txt", "/volume1/u/b.txt", 2, nullptr) == 0 ? 0 : 1; }},
    });
}

// A conversion of older files into the stream file, and a move to another
// volume (the working files copied through temporaries): a killed call is
// finished by the next one, which keeps every value and leaves no
// temporary. Sampled here; KEST_KILL_POINTS=all tries every point.
TEST(EaKill, ConvertAndMoveKilledThenCalledAgain)
{
    KilledThenCalledAgain({
        {"older files converted, then renamed",
         [] {
             harness::WriteFile("/volume1/s/b.txt", "main");
             harness::WriteFile("/volume1/s/@eaDir/a.txt/comment", "note");
             harness::WriteFile("/volume1/s/@eaDir/a.txt/KEST:Resource", Res13("f"));
         },
         [] { return KESTEARename("/volume1/s/a.txt", "/volume1/s/b.txt", -1, nullptr) == 0 ? 0 : 1; }},
        {"moved to another volume",
         [] {
             FullEntry("/volume1/s", "a.txt", "f");
             harness::WriteFile("/volume2/t/a.txt", "main");
         },
         [] { return KESTEACopy("/volume1/s/a.txt", "/volume2/t/a.txt", 1, 0, -1, -1, 0, 0) == 0 ? 0 : 1; }},
    }, 8);
}

