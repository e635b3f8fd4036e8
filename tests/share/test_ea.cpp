// @eaDir working files: path builders, hidden working directories, the
// working-directory maker and the AppleDouble companion check.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "share_helpers.h"
#include "kest/ea.h"
#include "kest/err.h"
#include "kest/szlist.h"

namespace {

using sharetest::kUntouched;
using sharetest::ResetErr;
const char kAcl[] = "/usr/kest/bin/kestacltool";
const std::string kAdMagic("\x00\x05\x16\x07", 4);

// The builders' results as strings; "<fail:code>" when they refuse.
std::string DirPath(int fileForm, const char *path, int size = 4096)
{
    std::vector<char> out(size > 0 ? size : 1, '#');
    ResetErr();
    if (KESTEADirPath(fileForm, path, out.data(), size) != 0) return "<fail:" + std::to_string(KLIBCErrGet()) + ">";
    return out.data();
}
std::string EaPath(int fileForm, const char *path, const char *suffix, int size = 4096)
{
    std::vector<char> out(size > 0 ? size : 1, '#');
    ResetErr();
    if (KESTEAPath(fileForm, path, suffix, out.data(), size) != 0) return "<fail:" + std::to_string(KLIBCErrGet()) + ">";
    return out.data();
}
std::string AdPath(const char *path, int size = 4096)
{
    std::vector<char> out(size > 0 ? size : 1, '#');
    ResetErr();
    if (KESTEAAdPath(path, out.data(), size) != 0) return "<fail:" + std::to_string(KLIBCErrGet()) + ">";
    return out.data();
}
const std::string kTooLong = "<fail:" + std::to_string(ERR_NAME_TOO_LONG) + ">";
const std::string kBadArgs = "<fail:" + std::to_string(ERR_BAD_PARAMETERS) + ">";

mode_t ModeOf(const std::string &path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The alphabet character that stands for a cut name's tail, computed here
// from the rule: the unsigned byte sum from index 241 on, modulo 60.
char Mark(const std::string &name)
{
    const std::string alphabet = "1234567890abcdefghijklmnopqrstuvwxyz-_=+';[]{}~`.!@#$%^&*() ";
    EXPECT_EQ(alphabet.size(), 60u);
    unsigned sum = 0;
    for (size_t i = 241; i < name.size(); ++i) sum += static_cast<unsigned char>(name[i]);
    return alphabet[sum % 60];
}

// A name of n bytes of varied letters, with a byte above 127 in its tail.
std::string Name(size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + (i * 7) % 26);
    if (n > 250) s[245] = static_cast<char>(0xE9);
    return s;
}

} // namespace

TEST(EaPath, PartCases)
{
    struct Case {
        int kind; // 0 DirPath, 1 EaPath, 2 AdPath
        int fileForm;
        const char *path;
        const char *suffix;
        std::string want;
    } cases[] = {
        {1, 1, "/volume1/share/dir/file.txt", "KestEAStream", "/volume1/share/dir/@eaDir/file.txt@KestEAStream"},
        {1, 1, "/volume1/share/dir/file.txt/", "KestEAStream", "/volume1/share/dir/@eaDir/file.txt@KestEAStream"},
        {1, 0, "/volume1/share", "KEST@file_index_queue", "/volume1/@eaDir/share/KEST@file_index_queue"},
        {1, 0, "/volume1/share/", "KEST:Resource", "/volume1/@eaDir/share/KEST:Resource"},
        {1, 1, "file", "KestResource", "@eaDir/file@KestResource"}, // no '/': no parent
        {0, 1, "file", nullptr, "@eaDir"},
        {0, 0, "file", nullptr, "@eaDir/file"},
        {0, 1, "/volume1/s/a.txt", nullptr, "/volume1/s/@eaDir"},
        {0, 0, "/volume1/s/a.txt", nullptr, "/volume1/s/@eaDir/a.txt"},
        {0, 0, "/x", nullptr, "/@eaDir/x"},
        {2, 0, "/a/b/c", nullptr, "/a/b/._c"},
        {2, 0, "c", nullptr, "._c"},
        {2, 0, "/c", nullptr, "/._c"},
        {2, 0, "/a/b/c/", nullptr, "/a/b/._c"},
        // Arguments.
        {0, 1, "", nullptr, kBadArgs},
        {0, 1, nullptr, nullptr, kBadArgs},
        {1, 1, nullptr, "KestEAStream", kBadArgs},
        {1, 1, "/a/b", nullptr, kBadArgs},
        {2, 0, nullptr, nullptr, kBadArgs},
    };
    for (const Case &c : cases) {
        std::string got = c.kind == 0   ? DirPath(c.fileForm, c.path)
                          : c.kind == 1 ? EaPath(c.fileForm, c.path, c.suffix)
                                        : AdPath(c.path);
        EXPECT_EQ(got, c.want) << c.kind << " " << c.fileForm << " " << (c.path ? c.path : "(null)");
    }
    char out[16];
    errno = 0;
    EXPECT_EQ(KESTEADirPath(1, "", out, sizeof out), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(KESTEAAdPath("/a/b", out, 0), -1); // no room at all
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
}

// Every builder takes a result of size - 1 characters and refuses one of size
// characters (the terminator would not fit), and never goes past 4096.
TEST(EaPath, LengthBoundaries)
{
    struct Builder {
        const char *what;
        std::string (*build)(const std::string &path, int size);
    } builders[] = {
        {"dir file form", [](const std::string &p, int n) { return DirPath(1, p.c_str(), n); }},
        {"dir folder form", [](const std::string &p, int n) { return DirPath(0, p.c_str(), n); }},
        {"file form", [](const std::string &p, int n) { return EaPath(1, p.c_str(), "KestEAStream", n); }},
        {"folder form", [](const std::string &p, int n) { return EaPath(0, p.c_str(), "KestResource", n); }},
        {"AppleDouble", [](const std::string &p, int n) { return AdPath(p.c_str(), n); }},
    };
    for (const Builder &b : builders) {
        SCOPED_TRACE(b.what);
        const std::string path = "/volume1/share/dir/photo.jpg";
        const size_t len = b.build(path, 4096).size();
        EXPECT_EQ(b.build(path, static_cast<int>(len) + 1).size(), len);
        errno = 0;
        EXPECT_EQ(b.build(path, static_cast<int>(len)), kTooLong);
        EXPECT_EQ(errno, ENAMETOOLONG);
        EXPECT_EQ(b.build(path, 1), kTooLong);

        // Results of 4095 and 4096 characters, with a big buffer: grow the
        // folders in front of the name until the result has the wanted length.
        for (size_t want : {size_t(4095), size_t(4096)}) {
            std::string dirs = "/v";
            std::string p = dirs + "/photo.jpg";
            size_t got = b.build(p, 8192).size();
            ASSERT_LT(got, want);
            p = "/v" + std::string(want - got, 'd') + "/photo.jpg";
            std::string result = b.build(p, 8192);
            if (want == 4095) {
                EXPECT_EQ(result.size(), 4095u);
            } else {
                EXPECT_EQ(result, kTooLong);
            }
        }
    }
}

TEST(EaPath, ShortNames)
{
    const std::string dir = "/volume1/s/";
    struct Case {
        std::string name;
        std::string want; // the name in the working file's name
    };
    std::vector<Case> cases;
    {
        std::string n = Name(295) + ".jpeg"; // 300 bytes with a 5-byte extension
        cases.push_back({n, n.substr(0, 236) + Mark(n) + ".jpeg"});
    }
    {
        std::string n = Name(243); // no '.' at all
        cases.push_back({n, n.substr(0, 241) + Mark(n)});
    }
    {
        std::string n = Name(242); // kept
        cases.push_back({n, n});
    }
    {
        std::string n = Name(294) + ".abcde"; // '.' 6 bytes from the end: a 6-byte extension
        cases.push_back({n, n.substr(0, 235) + Mark(n) + ".abcde"});
    }
    {
        std::string n = Name(293) + ".abcdef"; // '.' 7 bytes from the end: not an extension
        cases.push_back({n, n.substr(0, 241) + Mark(n)});
    }
    {
        std::string n = Name(299) + "."; // a lone '.' at the end is the extension
        cases.push_back({n, n.substr(0, 240) + Mark(n) + "."});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.size());
        ASSERT_EQ(c.want.size(), std::min<size_t>(c.name.size(), 242));
        EXPECT_EQ(EaPath(1, (dir + c.name).c_str(), "KestEAStream"), dir + "@eaDir/" + c.want + "@KestEAStream");
        // The folder form never shortens.
        EXPECT_EQ(EaPath(0, (dir + c.name).c_str(), "KestEAStream"), dir + "@eaDir/" + c.name + "/KestEAStream");
    }
    // The marks of the two 300-byte names differ with their tails.
    std::string a = Name(295) + ".jpeg", b = a;
    b[250] = static_cast<char>(b[250] + 1);
    EXPECT_NE(EaPath(1, (dir + a).c_str(), "X"), EaPath(1, (dir + b).c_str(), "X"));
}

TEST(EaPath, AppleDoubleNameLimit)
{
    const std::string n253(253, 'n'), n254(254, 'n');
    EXPECT_EQ(AdPath(("/v/" + n253).c_str()), "/v/._" + n253);
    errno = 0;
    EXPECT_EQ(AdPath(("/v/" + n254).c_str()), kTooLong);
    EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST(EaHidden, Names)
{
    struct Case {
        const char *name;
        int dir, name_;
    } cases[] = {
        {"@EADIR", 1, 1},
        {"@eaDir", 1, 1},
        {"@tmp", 1, 1},
        {".TarvenikWorkingDirectory", 1, 1},
        {".tarvenikworkingdirectory", 1, 1},
        {"/volume1/share/@tmp", 1, 0}, // a path: its last component, but never a hidden name
        {"/volume1/share/@eaDir/", 1, 0},
        {"#recycle", 0, 0},
        {"@eaDirX", 0, 0},
        {"eaDir", 0, 0},
        {"tmp", 0, 0},
        {".", 0, 0},
        {"/", 0, 0},
        {"", 0, 0},
        {nullptr, -1, -1},
    };
    for (const Case &c : cases) {
        ResetErr();
        EXPECT_EQ(KESTEAIsHiddenDir(c.name), c.dir) << (c.name ? c.name : "(null)");
        EXPECT_EQ(KESTEAIsHiddenName(c.name), c.name_) << (c.name ? c.name : "(null)");
        EXPECT_EQ(KLIBCErrGet(), kUntouched);
    }
}

TEST(EaHidden, ListAdd)
{
    KLIBSZLIST *list = KLIBCSzListAlloc(0);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(KLIBCSzListPush(&list, "#recycle"), 0);
    ASSERT_EQ(KESTEAHiddenDirListAdd(&list), 0);
    std::vector<std::string> got;
    for (int i = 0; i < list->nItem; ++i) got.emplace_back(KLIBCSzListGet(list, i));
    EXPECT_EQ(got, (std::vector<std::string>{"#recycle", "@eaDir", "@tmp", ".TarvenikWorkingDirectory"}));
    KLIBCSzListFree(list);

    ResetErr();
    EXPECT_EQ(KESTEAHiddenDirListAdd(nullptr), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    KLIBSZLIST *none = nullptr;
    ResetErr();
    EXPECT_EQ(KESTEAHiddenDirListAdd(&none), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
}

TEST(EaCheckAdFile, Table)
{
    const std::string d = "/volume1/s";
    harness::WriteFile(d + "/photo", "main");
    harness::WriteFile(d + "/._photo", kAdMagic + "rest");
    harness::WriteFile(d + "/._lost", kAdMagic);                  // no main file
    harness::WriteFile(d + "/._", kAdMagic);                      // nothing after the prefix
    harness::WriteFile(d + "/._bad", std::string("\x00\x05\x16\x08", 4));
    harness::WriteFile(d + "/._short", std::string("\x00\x05\x16", 3));
    harness::WriteFile(d + "/bad", "main");
    harness::WriteFile(d + "/short", "main");
    harness::WriteFile(d + "/notad", kAdMagic);
    harness::WriteFile(d + "/link", "main");
    ASSERT_EQ(symlink((d + "/._photo").c_str(), (d + "/._link").c_str()), 0); // a good file, through a link
    ASSERT_EQ(mkfifo((d + "/fifo").c_str(), 0666), 0);
    harness::WriteFile(d + "/fifo2", "main");
    ASSERT_EQ(symlink((d + "/fifo").c_str(), (d + "/._fifo2").c_str()), 0); // would block an open
    ASSERT_EQ(mkfifo((d + "/._pipe").c_str(), 0666), 0);
    harness::WriteFile(d + "/pipe", "main");
    ASSERT_EQ(mkdir((d + "/._dir").c_str(), 0755), 0);
    harness::WriteFile(d + "/dir", "main");
    struct Case {
        std::string path;
        int want;
    } cases[] = {
        {d + "/._photo", 0},
        {d + "/._lost", -4},
        {d + "/._", -4},
        {d + "/notad", -2},
        {d + "/._bad", -3},
        {d + "/._short", -3},   // 3 bytes
        {d + "/._missing", -3},
        {d + "/._link", -3},    // not followed
        {d + "/._fifo2", -3},   // a link to a FIFO: at once
        {d + "/._pipe", -3},    // a FIFO itself
        {d + "/._dir", -3},
    };
    for (const Case &c : cases) {
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(KESTEACheckAdFile(c.path.c_str()), c.want) << c.path;
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2)) << c.path;
    }
    // A bare name is looked at in the current folder.
    ASSERT_EQ(chdir(d.c_str()), 0);
    EXPECT_EQ(KESTEACheckAdFile("._photo"), 0);
    EXPECT_EQ(KESTEACheckAdFile("._lost"), -4);

    for (const char *bad : {static_cast<const char *>(nullptr), ""}) {
        ResetErr();
        EXPECT_EQ(KESTEACheckAdFile(bad), -1);
        EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    }
    EXPECT_EQ(adMainFileExists(d.c_str(), "._photo"), 1);
    EXPECT_EQ(adMainFileExists(d.c_str(), "._"), 0);
    EXPECT_EQ(adMainFileExists(d.c_str(), "._nothing"), 0);
    EXPECT_EQ(adMainFileExists(nullptr, "._photo"), 0);
    // A dangling link counts: lstat sees it.
    ASSERT_EQ(symlink("/nowhere", (d + "/dangling").c_str()), 0);
    EXPECT_EQ(adMainFileExists(d.c_str(), "._dangling"), 1);
}

class EaMkdir : public ::testing::Test {
protected:
    void SetUp() override
    {
        harness::InstallFake(kAcl);
        umask(022);
        harness::WriteFile(kShare + "/file", "x");
    }
    // Calls with the path as given, and the path as the call left it.
    int Mkdir(int withParent, const std::string &path, std::string *after = nullptr)
    {
        std::vector<char> buf(path.begin(), path.end());
        buf.push_back('\0');
        ResetErr();
        int rc = KESTEAMkdir(withParent, buf.data());
        if (after != nullptr) *after = buf.data();
        return rc;
    }
    const std::string kShare = "/volume1/share";
};

TEST_F(EaMkdir, MakesWorkingFolderWithAcl)
{
    // A blank, a quote and a newline reach the tool as they are.
    const std::string parent = kShare + "/a b'c\nd";
    harness::WriteFile(parent + "/f", "x");
    const std::string path = parent + "/@eaDir";
    std::string after;
    ASSERT_EQ(Mkdir(0, path, &after), 0);
    EXPECT_EQ(after, path);
    EXPECT_EQ(ModeOf(path), 0777u); // under umask 022
    EXPECT_EQ(harness::FakeCalls(kAcl), (std::vector<std::vector<std::string>>{{"-set-eadir-acl", path}}));

    // Already there: nothing more is done.
    ASSERT_EQ(chmod(path.c_str(), 0750), 0);
    EXPECT_EQ(Mkdir(0, path), 0);
    EXPECT_EQ(ModeOf(path), 0750u);
    EXPECT_EQ(harness::FakeCalls(kAcl).size(), 1u);
}

TEST_F(EaMkdir, WithParent)
{
    const std::string parent = kShare + "/@eaDir", path = parent + "/file";
    std::string after;
    ASSERT_EQ(Mkdir(1, path, &after), 0);
    EXPECT_EQ(after, path); // the cut '/' is back
    EXPECT_EQ(ModeOf(parent), 0777u);
    EXPECT_EQ(ModeOf(path), 0777u);
    // The list goes on the parent that was made; the entry's folder gets none.
    EXPECT_EQ(harness::FakeCalls(kAcl), (std::vector<std::vector<std::string>>{{"-set-eadir-acl", parent}}));

    // Parent there, folder new: made, still no list on it.
    const std::string second = parent + "/other";
    ASSERT_EQ(Mkdir(1, second), 0);
    EXPECT_EQ(ModeOf(second), 0777u);
    EXPECT_EQ(harness::FakeCalls(kAcl).size(), 1u);
    // Both there.
    EXPECT_EQ(Mkdir(1, second), 0);

    EXPECT_EQ(Mkdir(1, "nofolder"), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    ResetErr();
    EXPECT_EQ(KESTEAMkdir(0, nullptr), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
}

TEST_F(EaMkdir, Failures)
{
    std::string after;
    // A file where the folder should be.
    EXPECT_EQ(Mkdir(0, kShare + "/file", &after), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_MKDIR_FAILED);
    EXPECT_EQ(after, kShare + "/file");
    // A missing parent without withParent.
    EXPECT_EQ(Mkdir(0, kShare + "/missing/@eaDir"), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_MKDIR_FAILED);
    // A file as the parent: the '/' is restored on failure too.
    EXPECT_EQ(Mkdir(1, kShare + "/file/x", &after), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_MKDIR_FAILED);
    EXPECT_EQ(after, kShare + "/file/x");
    EXPECT_TRUE(harness::FakeCalls(kAcl).empty());
}

// A user's link named @eaDir must not aim root's folders and modes elsewhere.
TEST_F(EaMkdir, LinkNamedEaDirIsNotFollowed)
{
    struct stat before {};
    ASSERT_EQ(stat("/etc", &before), 0);
    const std::string link = kShare + "/@eaDir";
    ASSERT_EQ(symlink("/etc", link.c_str()), 0);
    struct Case {
        int withParent;
        std::string path;
    } cases[] = {
        {0, link},           // the working folder itself
        {1, link + "/file"}, // as the parent
        {0, link + "/file"}, // as the folder an entry's folder is made in
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Mkdir(c.withParent, c.path), -1) << c.path;
        EXPECT_EQ(KLIBCErrGet(), ERR_MKDIR_FAILED) << c.path;
    }
    struct stat now {};
    ASSERT_EQ(stat("/etc", &now), 0);
    EXPECT_EQ(now.st_mode, before.st_mode);
    EXPECT_FALSE(harness::Exists("/etc/file"));
    EXPECT_TRUE(harness::FakeCalls(kAcl).empty());
    // A dangling link is no folder either.
    const std::string dangling = kShare + "/d/@eaDir";
    harness::WriteFile(kShare + "/d/f", "x");
    ASSERT_EQ(symlink("/nowhere", dangling.c_str()), 0);
    EXPECT_EQ(Mkdir(0, dangling), -1);
    EXPECT_FALSE(harness::Exists("/nowhere"));
}

// A caller running under another effective user still makes the folder as
// root, and gets its own effective user back.
TEST_F(EaMkdir, SwitchesToRootAndBack)
{
    const std::string path = kShare + "/@eaDir";
    ASSERT_EQ(seteuid(1000), 0);
    int rc = Mkdir(0, path);
    uid_t euid = geteuid();
    ASSERT_EQ(seteuid(0), 0);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(euid, 1000u);
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
}
