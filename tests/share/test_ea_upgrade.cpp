// Conversion of older working files (per-attribute folders, "KEST:" names)
// and of AppleDouble companions into the current working files and back.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <fcntl.h>
#include <map>
#include <set>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "share_helpers.h"
#include "kest/byteorder.h"
#include "kest/ea.h"
#include "kest/eas.h"
#include "kest/err.h"
#include "kest/plat_smbattr.h"
#include "kest/plat_time.h"

namespace {

using sharetest::DirNames;
using sharetest::MakeDir;
using sharetest::ResetErr;

const std::string kDir = "/share/s";
const std::string kFile = kDir + "/a.txt";
const std::string kOld = kDir + "/@eaDir/a.txt";
const std::string kStream = kDir + "/@eaDir/a.txt@KestEAStream";
const std::string kRes = kDir + "/@eaDir/a.txt@KestResource";
const std::string kCompanion = kDir + "/._a.txt";

std::string Be32(uint32_t v)
{
    uint8_t b[4];
    store_be32(b, v);
    return std::string(reinterpret_cast<char *>(b), 4);
}
std::string Be16(uint16_t v)
{
    uint8_t b[2];
    store_be16(b, v);
    return std::string(reinterpret_cast<char *>(b), 2);
}

struct Desc {
    uint32_t id, offset, length;
};

// An AppleDouble file: header of the given version and descriptors, then
// each piece of data placed at its offset (zeros between).
std::string AdFile(uint32_t version, const std::vector<Desc> &descs,
                   const std::vector<std::pair<uint32_t, std::string>> &data)
{
    std::string s = Be32(KESTEAS_AD_MAGIC) + Be32(version) + "Mac OS X        " + Be16(uint16_t(descs.size()));
    for (const Desc &d : descs) s += Be32(d.id) + Be32(d.offset) + Be32(d.length);
    for (const auto &[at, bytes] : data) {
        if (s.size() < at + bytes.size()) s.resize(at + bytes.size(), '\0');
        s.replace(at, bytes.size(), bytes);
    }
    return s;
}

std::string Pattern(size_t n, char seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char(seed + i * 13);
    return s;
}

// Finder info with its flags word (bytes 8 and 9) clear.
const std::string kFinder = Pattern(8, 'F') + std::string(2, '\0') + Pattern(22, 'f');

// The file services' 13-entry resource working file: Finder info at 653, the
// AFP file info (id 14) at 700, the resource fork at 741.
std::string Res13(const std::string &fork, uint16_t finderFlags = 0, uint16_t afpFlags = 0)
{
    std::vector<Desc> d;
    for (uint32_t id : {1u, 3u, 4u, 5u, 6u, 7u, 8u, 10u, 11u, 12u, 13u}) d.push_back({id, 0, 0});
    d.insert(d.begin() + 3, Desc{9, 653, 32});
    d.push_back({2, 741, uint32_t(fork.size())});
    d[0] = {14, 700, 6};
    std::string finder = kFinder;
    finder.replace(8, 2, Be16(finderFlags));
    return AdFile(KESTEAS_AD_VERSION, d, {{653, finder}, {700, std::string(2, '\0') + Be16(afpFlags) + std::string(2, '\0')}, {741, fork}});
}

// A version-1 file: real name, comment, dates, Finder info at 557, fork at 589.
std::string Res1(const std::string &fork)
{
    return AdFile(0x00010000, {{3, 86, 5}, {4, 341, 7}, {7, 541, 16}, {9, 557, 32}, {2, 589, uint32_t(fork.size())}},
                  {{86, "a.txt"}, {341, "comment"}, {557, kFinder}, {589, fork}});
}

// The companion a conversion writes: 2 entries, Finder info at 50, fork at 82.
std::string Companion(const std::string &fork, const std::string &finder = kFinder)
{
    return AdFile(KESTEAS_AD_VERSION, {{9, 50, 32}, {2, 82, uint32_t(fork.size())}}, {{50, finder}, {82, fork}});
}

// A stream file with the given attributes, as the stream writer makes it.
std::string StreamBytes(const std::vector<std::pair<std::string, std::string>> &attrs)
{
    const std::string tmp = "/tmp/stream.build";
    unlink(tmp.c_str());
    int fd = open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    EXPECT_GE(fd, 0);
    KESTEAS *eas = KESTEASOpen(fd, KESTEAS_LOCK_WRITE);
    EXPECT_NE(eas, nullptr);
    for (const auto &[n, v] : attrs)
        EXPECT_EQ(KESTEASWrite(eas, n.c_str(), v.data(), uint32_t(v.size()), 0, KESTEAS_WRITE_REPLACE), int(v.size()));
    KESTEASClose(eas);
    close(fd);
    std::string bytes = harness::ReadFile(tmp);
    unlink(tmp.c_str());
    return bytes;
}

// name -> value of every attribute of a stream file; "<bad>" when it does not open.
std::map<std::string, std::string> StreamAttrs(const std::string &path)
{
    std::map<std::string, std::string> out;
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return {{"<missing>", ""}};
    KESTEAS *eas = KESTEASOpen(fd, KESTEAS_LOCK_READ);
    if (eas == nullptr) {
        close(fd);
        return {{"<bad>", ""}};
    }
    const std::string bytes = harness::ReadFile(path);
    for (int i = 0; i < eas->header.attrCount; ++i)
        out[eas->entries[i].name] = bytes.substr(eas->entries[i].offset, eas->entries[i].length);
    KESTEASClose(eas);
    close(fd);
    return out;
}

void SetAtime(const std::string &path, time_t t)
{
    struct timespec ts[2] = {{t, 0}, {0, UTIME_OMIT}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << path;
}

mode_t ModeOf(const std::string &path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::string Cwd()
{
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? buf : "";
}

} // namespace

// The upgrade's own example: an attribute file and an older resource fork in
// @eaDir/a.txt/. The stream takes the attribute; the resource step empties
// and removes the folder; reruns and entries without metadata say so.
TEST(EaUpgrade, AttributeFolderThenResource)
{
    harness::WriteFile(kFile, "main");
    harness::WriteFile(kOld + "/comment", "a note");
    const std::string fork = Pattern(300, 'r');
    harness::WriteFile(kOld + "/KEST:Resource", Res13(fork));
    const std::string cwd = Cwd();

    ResetErr();
    EXPECT_EQ(KESTEAUpgradeBySuffix(kFile.c_str(), "KestEAStream"), 0);
    EXPECT_EQ(StreamAttrs(kStream), (std::map<std::string, std::string>{{"comment", "a note"}}));
    EXPECT_EQ(DirNames(kOld), std::set<std::string>{"KEST:Resource"});
    EXPECT_EQ(ModeOf(kStream), 0777u);
    EXPECT_EQ(Cwd(), cwd); // no chdir into users' folders

    EXPECT_EQ(KESTEAUpgradeBySuffix(kFile.c_str(), "KestResource"), 0);
    EXPECT_EQ(harness::ReadFile(kRes), Res13(fork));
    EXPECT_FALSE(harness::Exists(kOld));
    EXPECT_EQ(DirNames(kDir + "/@eaDir"), (std::set<std::string>{"a.txt@KestEAStream", "a.txt@KestResource"}));

    EXPECT_EQ(KESTEAUpgrade(kFile.c_str()), 1);
    EXPECT_EQ(eaUpgradeResource(kFile.c_str()), 1);
    harness::WriteFile(kDir + "/b.txt", "plain");
    EXPECT_EQ(KESTEAUpgrade((kDir + "/b.txt").c_str()), 2);
    EXPECT_EQ(eaUpgradeResource((kDir + "/b.txt").c_str()), 2);
    EXPECT_EQ(KESTEAUpgrade("/share/none/c.txt"), 2);

    ResetErr();
    EXPECT_EQ(KESTEAUpgradeBySuffix(kFile.c_str(), "Other"), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(KESTEAUpgradeBySuffix(nullptr, "KestEAStream"), -1);
    EXPECT_EQ(KESTEAUpgrade(nullptr), -1);
}

// A valid companion at least as recent as the attribute files becomes the
// stream file unchanged; an older one stays and the attributes win.
TEST(EaUpgrade, CompanionAdoptedByAccessTime)
{
    const std::string companion = StreamBytes({{"com.apple.tag", "red"}});
    for (bool companionNewer : {true, false}) {
        SCOPED_TRACE(companionNewer);
        harness::WriteFile(kFile, "main");
        harness::WriteFile(kOld + "/comment", "old note");
        harness::WriteFile(kCompanion, companion);
        SetAtime(kOld + "/comment", 1000000);
        SetAtime(kCompanion, companionNewer ? 1000000 : 999999);

        EXPECT_EQ(KESTEAUpgrade(kFile.c_str()), 0);
        if (companionNewer) {
            EXPECT_EQ(harness::ReadFile(kStream), companion);
            EXPECT_FALSE(harness::Exists(kCompanion));
            EXPECT_TRUE(harness::Exists(kOld + "/comment")); // not converted, not lost
        } else {
            EXPECT_EQ(StreamAttrs(kStream), (std::map<std::string, std::string>{{"comment", "old note"}}));
            EXPECT_EQ(harness::ReadFile(kCompanion), companion);
            EXPECT_FALSE(harness::Exists(kOld)); // emptied and removed
        }
        unlink(kStream.c_str());
        unlink(kCompanion.c_str());
        unlink((kOld + "/comment").c_str());
        rmdir(kOld.c_str());
    }

    // Only a companion, and no @eaDir yet: the folder is made.
    ASSERT_EQ(system(("rm -rf " + kDir).c_str()), 0);
    harness::WriteFile(kFile, "main");
    harness::WriteFile(kCompanion, companion);
    EXPECT_EQ(KESTEAUpgrade(kFile.c_str()), 0);
    EXPECT_EQ(harness::ReadFile(kStream), companion);
    EXPECT_EQ(ModeOf(kDir + "/@eaDir"), 0777u);
}

// Companions that are no stream file stay where they are: the magic alone,
// a Mac client's resource companion without "ATTR", a link, one without its
// main file.
TEST(EaUpgrade, CompanionsNotAdopted)
{
    const std::string valid = StreamBytes({{"x", "1"}});
    harness::WriteFile("/share/canary", valid);
    struct Case {
        const char *what;
        std::string bytes; // "" for a link to the canary
        bool mainFile;
    } cases[] = {
        {"magic only", Be32(KESTEAS_AD_MAGIC) + "garbage", true},
        {"no ATTR", Companion("fork"), true},
        {"link", "", true},
        {"no main file", valid, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(system(("rm -rf " + kDir).c_str()), 0);
        MakeDir(kDir);
        if (c.mainFile) harness::WriteFile(kFile, "main");
        if (c.bytes.empty())
            ASSERT_EQ(symlink("/share/canary", kCompanion.c_str()), 0);
        else
            harness::WriteFile(kCompanion, c.bytes);
        EXPECT_EQ(KESTEAUpgrade(kFile.c_str()), 2);
        EXPECT_FALSE(harness::Exists(kStream));
        struct stat st;
        EXPECT_EQ(lstat(kCompanion.c_str(), &st), 0);
    }
    EXPECT_EQ(harness::ReadFile("/share/canary"), valid);
}

// Links where attribute files or the older folder should be are never read.
TEST(EaUpgrade, LinksAreNotFollowed)
{
    harness::WriteFile("/etc/kest_canary", "secret");
    harness::WriteFile(kFile, "main");
    harness::WriteFile(kOld + "/comment", "note");
    ASSERT_EQ(symlink("/etc/kest_canary", (kOld + "/shadow").c_str()), 0);
    EXPECT_EQ(KESTEAUpgrade(kFile.c_str()), 0);
    EXPECT_EQ(StreamAttrs(kStream), (std::map<std::string, std::string>{{"comment", "note"}}));
    EXPECT_EQ(DirNames(kOld), std::set<std::string>{"shadow"});

    // @eaDir/b.txt is a link to a folder of attribute-like files.
    harness::WriteFile(kDir + "/b.txt", "main");
    harness::WriteFile("/share/elsewhere/comment", "not ours");
    ASSERT_EQ(symlink("/share/elsewhere", (kDir + "/@eaDir/b.txt").c_str()), 0);
    EXPECT_EQ(KESTEAUpgrade((kDir + "/b.txt").c_str()), 2);
    EXPECT_EQ(eaUpgradeResource((kDir + "/b.txt").c_str()), 2);
    EXPECT_FALSE(harness::Exists(kDir + "/@eaDir/b.txt@KestEAStream"));
    EXPECT_EQ(harness::ReadFile("/share/elsewhere/comment"), "not ours");

    // A stream file that is a link counts as there, and is left alone.
    harness::WriteFile(kDir + "/c.txt", "main");
    harness::WriteFile(kDir + "/@eaDir/c.txt/comment", "note");
    ASSERT_EQ(symlink("/etc/kest_canary", (kDir + "/@eaDir/c.txt@KestEAStream").c_str()), 0);
    EXPECT_EQ(KESTEAUpgrade((kDir + "/c.txt").c_str()), 1);
    EXPECT_EQ(harness::ReadFile("/etc/kest_canary"), "secret");
}

// Names of 255 bytes do not fit the stream's length byte: skipped and
// logged, the file kept; 254 bytes still fit.
TEST(EaUpgrade, LongAttributeNames)
{
    const std::string n254(254, 'n'), n255(255, 'm');
    harness::WriteFile(kFile, "main");
    harness::WriteFile(kOld + "/" + n254, "fits");
    harness::WriteFile(kOld + "/" + n255, "too long");
    EXPECT_EQ(KESTEAUpgrade(kFile.c_str()), 0);
    EXPECT_EQ(StreamAttrs(kStream), (std::map<std::string, std::string>{{n254, "fits"}}));
    EXPECT_EQ(DirNames(kOld), std::set<std::string>{n255});
    EXPECT_TRUE(harness::SyslogContains("ea_upgrade:"));
    EXPECT_TRUE(harness::SyslogContains("attribute name too long, skipped [" + n255 + "]"));
}

// "KEST:<x>" files become "KEST@<x>", never replacing one that is there.
TEST(EaUpgrade, ColonNames)
{
    harness::WriteFile(kFile, "main");
    harness::WriteFile(kOld + "/KEST:thumb", "t");
    EXPECT_EQ(KESTEAUpgradeBySuffix(kFile.c_str(), "KEST:thumb"), 0);
    EXPECT_EQ(harness::ReadFile(kOld + "/KEST@thumb"), "t");
    EXPECT_FALSE(harness::Exists(kOld + "/KEST:thumb"));
    EXPECT_EQ(eaUpgradeColonName(kFile.c_str(), "KEST:thumb"), 1);
    harness::WriteFile(kOld + "/KEST:thumb", "newer");
    EXPECT_EQ(eaUpgradeColonName(kFile.c_str(), "KEST:thumb"), 1);
    EXPECT_EQ(harness::ReadFile(kOld + "/KEST@thumb"), "t");
    EXPECT_EQ(eaUpgradeColonName(kFile.c_str(), "KEST:other"), 2);
    ResetErr();
    EXPECT_EQ(eaUpgradeColonName(kFile.c_str(), "KEST:../../x"), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);

    // The folder is read-only to root's rename only through a read-only
    // mount: the failure is reported, not hidden.
    harness::MountTmpfs("tmpfs", "/share/ro", 64);
    harness::WriteFile("/share/ro/@eaDir/f/KEST:x", "x");
    harness::WriteFile("/share/ro/f", "main");
    ASSERT_EQ(mount(nullptr, "/share/ro", nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    ResetErr();
    EXPECT_EQ(eaUpgradeColonName("/share/ro/f", "KEST:x"), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_RENAME_FAILED);
}

// The Mac flags of the resource fork reach the main file: AFP read-only
// clears the write bits, a file that is not read-only keeps its mode; hidden
// (AFP, Finder or already set) is set, otherwise cleared.
TEST(EaUpgrade, ResourceFlags)
{
    struct Case {
        const char *what;
        uint16_t finder, afp;
        mode_t mode, want;
        bool alreadyHidden;
        int request;
    } cases[] = {
        {"AFP read-only", 0, 0x20, 0644, 0444, false, 0x206},
        {"no flags", 0, 0, 0644, 0644, false, 0x206},
        {"no write bits", 0, 0, 0555, 0555, false, 0x206},
        {"AFP hidden", 0, 0x1, 0600, 0600, false, 0x203},
        {"Finder hidden", 0x4000, 0, 0640, 0640, false, 0x203},
        {"hidden already", 0, 0, 0644, 0644, true, 0x203},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(system(("rm -rf " + kDir).c_str()), 0);
        harness::WriteFile(KPLAT_DIR "/smbattr/calls", "");
        harness::WriteFile(kFile, "main", c.mode);
        if (c.alreadyHidden) {
            ASSERT_EQ(KPlatSmbHiddenSet(kFile.c_str(), KPLAT_SMB_HIDDEN_SET), 0);
        }
        harness::WriteFile(kOld + "/KEST:Resource", Res13("fork", c.finder, c.afp));
        EXPECT_EQ(eaUpgradeResource(kFile.c_str()), 0);
        EXPECT_EQ(ModeOf(kFile), c.want);
        uint32_t attr = 0;
        EXPECT_EQ(KPlatSmbAttrGet(kFile.c_str(), &attr, nullptr), 0);
        EXPECT_EQ(bool(attr & KPLAT_SMB_HIDDEN), c.request == 0x203);
        EXPECT_NE(harness::ReadFile(KPLAT_DIR "/smbattr/calls")
                      .find("hiddenset " + kFile + " 0x" + (c.request == 0x203 ? "203" : "206")),
                  std::string::npos);
    }

    // A resource fork without readable flags still moves: the result is 0.
    ASSERT_EQ(system(("rm -rf " + kDir).c_str()), 0);
    harness::WriteFile(kFile, "main", 0644);
    harness::WriteFile(kOld + "/KEST:Resource", Res1("fork"));
    EXPECT_EQ(eaUpgradeResource(kFile.c_str()), 0);
    EXPECT_EQ(harness::ReadFile(kRes), Res1("fork"));
    EXPECT_EQ(ModeOf(kFile), 0644u);
}

// A main file that is a link: the file it points at keeps its mode.
TEST(EaUpgrade, ResourceFlagsSkipLinkedMainFile)
{
    harness::WriteFile("/etc/kest_target", "t", 0644);
    MakeDir(kDir);
    ASSERT_EQ(symlink("/etc/kest_target", kFile.c_str()), 0);
    harness::WriteFile(kOld + "/KEST:Resource", Res13("fork", 0x4000, 0x20));
    EXPECT_EQ(eaUpgradeResource(kFile.c_str()), 0);
    EXPECT_EQ(ModeOf("/etc/kest_target"), 0644u);
    uint32_t attr = 0;
    EXPECT_EQ(KPlatSmbAttrGet("/etc/kest_target", &attr, nullptr), 0);
    EXPECT_EQ(attr, 0u);
    EXPECT_TRUE(harness::Exists(kRes));
}

// Between a resource working file and a companion, one row per case.
TEST(EaCopyAdouble, Table)
{
    const std::string d = "/share/ad";
    MakeDir(d);
    ASSERT_EQ(chdir(d.c_str()), 0);
    const std::string fork1000 = Pattern(1000, 'k');
    harness::WriteFile("/share/canary", "canary");
    struct Case {
        const char *what;
        std::string src;  // bytes of the source; "<none>": no source
        std::string dst;  // name in d
        int mode;
        std::string before; // destination before; "<link>": a link to the canary
        int result;
        std::string after;  // destination after; "<none>": absent
    } cases[] = {
        {"v1 to companion", Res1("forkbytes"), "._a", 0, "", 0, Companion("forkbytes")},
        {"13 entries, 1000-byte fork", Res13(fork1000), "._a", 0, "", 0, Companion(fork1000)},
        {"13 entries to working file", Res13(fork1000), "w@KestResource", 1, "", 0, Companion(fork1000)},
        {"2 entries: byte copy", Companion("xyz"), "w@KestResource", 1, "", 0, Companion("xyz")},
        {"empty fork", Res13(""), "._a", 0, "", 0, Companion("")},
        {"folder icon", Res13("x"), "._Icon\r", 0, "", -32, "<none>"},
        {"folder icon, other case", Res13("x"), "._iCoN\r", 3, "", -32, "<none>"},
        {"colon", Res13("x"), "._a:b", 0, "", -33, "<none>"},
        {"LF", Res13("x"), "._a\nb", 3, "", -33, "<none>"},
        {"no check in mode 1", Companion("x"), "a:b", 1, "", 0, Companion("x")},
        {"shell text in the name", "plain", "._a'$(touch pwned)'`touch pwned`", 3, "", 0, "plain"},
        {"longer old destination", Res13("short"), "._a", 0, std::string(5000, 'o'), 0, Companion("short")},
        {"longer old destination, mode 1", Companion("s"), "w", 1, std::string(5000, 'o'), 0, Companion("s")},
        {"longer old destination, plain", "new", "w", 2, std::string(5000, 'o'), 0, "new"},
        {"fork past the end", Res13(fork1000).substr(0, 1500), "._a", 0, "", -5, "<none>"},
        {"fork past the end, old destination", Res13(fork1000).substr(0, 1500), "._a", 0, "old", -5, "old"},
        {"v1 short", Res1("forkbytes").substr(0, 592), "._a", 0, "", -5, "<none>"},
        {"short header", std::string("\0\5\x16\7\0\2", 6), "._a", 0, "", -5, "<none>"},
        {"destination link", Res13("x"), "._a", 0, "<link>", -2, "<link>"},
        {"plain copy to a link", "x", "w", 2, "<link>", -1, "<link>"},
        {"missing source", "<none>", "._a", 0, "", 0, "<none>"},
        {"missing source, plain", "<none>", "w", 2, "", -1, "<none>"},
        {"empty source", "", "._a", 0, "", 0, "<none>"},
        {"version 3", AdFile(0x00030000, {}, {}), "._a", 0, "", -1, "<none>"},
        {"7 entries", AdFile(KESTEAS_AD_VERSION, std::vector<Desc>(7, Desc{9, 0, 0}), {}), "._a", 0, "", -1, "<none>"},
        {"no fork entry", AdFile(0x00010000, {{3, 0, 0}, {4, 0, 0}, {7, 0, 0}, {9, 557, 32}, {1, 0, 0}}, {{600, "x"}}),
         "._a", 0, "", -1, "<none>"},
        {"bad mode", Res13("x"), "._a", 4, "", -1, "<none>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(system(("rm -rf " + d + "/* " + d + "/.[!.]*").c_str()), 0);
        const std::string src = d + "/src", dst = d + "/" + c.dst;
        if (c.src != "<none>") harness::WriteFile(src, c.src);
        if (c.before == "<link>")
            ASSERT_EQ(symlink("/share/canary", dst.c_str()), 0);
        else if (!c.before.empty())
            harness::WriteFile(dst, c.before);
        EXPECT_EQ(EACopyAdoubleV2(src.c_str(), dst.c_str(), c.mode), c.result);
        struct stat st;
        if (c.after == "<none>") {
            EXPECT_NE(lstat(dst.c_str(), &st), 0);
        } else if (c.after == "<link>") {
            ASSERT_EQ(lstat(dst.c_str(), &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode));
        } else {
            std::string got = harness::ReadFile(dst);
            EXPECT_TRUE(got == c.after) << got.size() << " bytes, want " << c.after.size();
        }
        EXPECT_FALSE(harness::Exists(d + "/pwned"));
        EXPECT_EQ(harness::ReadFile("/share/canary"), "canary");
        if (c.src != "<none>") {
            EXPECT_EQ(harness::ReadFile(src), c.src);
        }
    }
    EXPECT_EQ(Companion(fork1000).size(), 1082u);
    EXPECT_EQ(EACopyAdoubleV2(nullptr, "x", 0), -1);
    EXPECT_EQ(EACopyAdoubleV2("x", nullptr, 0), -1);
}

// Modes: a converted companion is 0777; a new plain copy takes the source's
// permission bits, an existing destination keeps its own.
TEST(EaCopyAdouble, Modes)
{
    const std::string d = "/share/ad";
    harness::WriteFile(d + "/res", Res13("f"), 0600);
    EXPECT_EQ(EACopyAdoubleV2((d + "/res").c_str(), (d + "/._a").c_str(), 0), 0);
    EXPECT_EQ(ModeOf(d + "/._a"), 0777u);
    harness::WriteFile(d + "/plain", "p", 04751);
    ASSERT_EQ(chmod((d + "/plain").c_str(), 04751), 0);
    EXPECT_EQ(EACopyAdoubleV2((d + "/plain").c_str(), (d + "/new").c_str(), 2), 0);
    EXPECT_EQ(ModeOf(d + "/new"), 0751u);
    harness::WriteFile(d + "/old", "o", 0604);
    EXPECT_EQ(EACopyAdoubleV2((d + "/plain").c_str(), (d + "/old").c_str(), 2), 0);
    EXPECT_EQ(ModeOf(d + "/old"), 0604u);
    EXPECT_EQ(harness::ReadFile(d + "/old"), "p");
}

// A full volume: -9, and no destination is left.
TEST(EaCopyAdouble, NoSpace)
{
    harness::MountTmpfs("tmpfs", "/share/small", 64);
    const std::string fork = Pattern(200 * 1024, 'z');
    harness::WriteFile("/share/res", Res13(fork));
    harness::WriteFile("/share/comp", Companion(fork));
    EXPECT_EQ(EACopyAdoubleV2("/share/res", "/share/small/._a", 0), -9);
    EXPECT_EQ(EACopyAdoubleV2("/share/comp", "/share/small/w", 1), -1); // the plain copy's failure
    EXPECT_EQ(DirNames("/share/small"), std::set<std::string>{});
}
