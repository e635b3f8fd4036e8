// The share writer on real volumes: creation, rename, moves, encryption and
// decryption, every failed step undone, the follow-ups of a change, the
// write-bio switch and the recycle-bin setters. After every case the stored
// record, smb.conf and the data agree.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "lock_squatter.h"
#include "kest/copy.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/file_lock.h"
#include "kest/share.h"
#include "kestshare/share_set_fault.h"
#include "share_set_helpers.h"

using namespace sharetest;

// A local user holding every lock file it can open (the share and settings
// locks among them) delays no share change.
TEST(ShareSet, UserHoldingLocksDelaysNoChange)
{
    Writer();
    ASSERT_EQ(KLIBCFileLockCheckDir(), 0);
    harness::LockSquatter user({"/tmp/lock/lock_smb", "/tmp/lock/lock_kestinfo", "/tmp/lock/lock_exports"});
    EXPECT_EQ(user.Held(), 0);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(Create("pub", "/volume1/pub"), 0) << std::hex << KLIBCErrGet();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 3.0);
    EXPECT_EQ(StoredShare("pub"), "pub|/volume1/pub|0");
}

TEST(ShareSet, CreateMakesFolderRecordAndSection)
{
    Writer();
    ASSERT_EQ(Create("pub", "/volume1/pub"), 0) << std::hex << KLIBCErrGet();
    EXPECT_EQ(StoredShare("pub"), "pub|/volume1/pub|0");
    EXPECT_EQ(TestparmShares(), "[pub] /volume1/pub\n");
    struct stat st;
    ASSERT_EQ(stat("/volume1/pub", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0777u); // the kernel's check answered ENOSYS: 0777 under umask 022
    EXPECT_EQ(harness::ReadFile(KPLAT_DIR "/syscall413.calls"), "/volume1/pub -1 2\n");
    EXPECT_EQ(harness::ReadFile(kPluginLog), "--pre :>pub:/volume1/pub:normal r=0\n"
                                             "--post :>pub:/volume1/pub:normal r=0\n");
    // Names imply status bits; the name is taken once only.
    ASSERT_EQ(Create("photo", "/volume1/photo"), 0);
    EXPECT_EQ(StoredShare("photo"), "photo|/volume1/photo|20");
    ResetErr();
    EXPECT_EQ(Create("PUB", "/volume2/pub"), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_SHARE_DB);
    EXPECT_FALSE(harness::Exists("/volume2/pub"));

    // A kernel answer above 0: the folder keeps the mode mkdir gave it.
    harness::WriteFile(KPLAT_DIR "/syscall413", "1");
    ASSERT_EQ(Create("kept", "/volume1/kept"), 0);
    ASSERT_EQ(stat("/volume1/kept", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    // An existing folder is used as it is; a link and an empty file give way.
    harness::WriteFile("/volume1/old/data", "kept data");
    ASSERT_EQ(Create("old", "/volume1/old"), 0);
    EXPECT_EQ(harness::ReadFile("/volume1/old/data"), "kept data");
    harness::WriteFile("/etc/target/canary", "etc");
    ASSERT_EQ(symlink("/etc/target", "/volume1/ln"), 0);
    harness::WriteFile("/volume1/empty", "");
    ASSERT_EQ(Create("ln", "/volume1/ln"), 0);
    ASSERT_EQ(Create("empty", "/volume1/empty"), 0);
    for (const char *p : {"/volume1/ln", "/volume1/empty"}) {
        ASSERT_EQ(lstat(p, &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << p;
    }
    EXPECT_EQ(harness::ReadFile("/etc/target/canary"), "etc");
    EXPECT_EQ(TestparmShares(), "[empty] /volume1/empty\n[kept] /volume1/kept\n[ln] /volume1/ln\n[old] /volume1/old\n"
                          "[photo] /volume1/photo\n[pub] /volume1/pub\n"); // in key order
}

TEST(ShareSet, HostileInputIsRefusedBeforeAnyPlugin)
{
    Writer();
    ASSERT_EQ(Create("pub", "/volume1/pub"), 0);
    unlink(kPluginLog);
    harness::WriteFile("/etc/canary", "etc");
    harness::WriteFile("/volume1/file", "content");
    ASSERT_EQ(symlink("/etc", "/volume1/etclink"), 0);
    const struct {
        const char *name, *path, *comment;
        unsigned code;
    } rows[] = {
        {"a", "/volume1/../etc", "", ERR_BAD_PATH},
        {"b", "/volume1/etclink/b", "", ERR_BAD_PATH},
        {"c", "/volume1/@tmp/c", "", ERR_BAD_PATH},
        {"d", "/volume1/@eaDir", "", ERR_BAD_PATH},
        {"file", "/volume1/file", "", ERR_EXISTS},
        {"e", "/volume1/e", "tab\there", ERR_BAD_PARAMETERS},
        {"f", "/volume1/f", "say \"hi\"", ERR_BAD_PARAMETERS},
        {"g", "/volume1", "", ERR_BAD_PATH},
        {"../x", "/volume1/x", "", ERR_BAD_SHARE_NAME},
        // No value ends in '\', by the rule of every smb.conf section writer.
        {"i", "/volume1/i", "C:\\", ERR_BAD_PARAMETERS},
        // The server reads "/volume1/a  b" as "/volume1/a b", another share's
        // folder; "@sec@" is the lower folder of a share at /volume1/sec.
        {"j", "/volume1/a  b", "", ERR_BAD_PATH},
        {"k", "/volume1/x  y/z", "", ERR_BAD_PATH},
        {"l", "/volume1/@sec@", "", ERR_BAD_PATH},
        {"m", "/volume1/d/@pub@/e", "", ERR_BAD_PATH},
        // Tabs are blanks to the server ("/volume1/x\t" reads as "/volume1/x",
        // "/volume1/a \tb" as "/volume1/a b"): no value holds one.
        {"n", "/volume1/x\t", "", ERR_BAD_PARAMETERS},
        {"o", "/volume1/\tx/y", "", ERR_BAD_PARAMETERS},
        {"p", "/volume1/a \tb", "", ERR_BAD_PARAMETERS},
        {"q", "/volume1/a\t\tb", "", ERR_BAD_PARAMETERS},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        ShareRec rec(r.name, r.path, 0, r.comment);
        if (rec.p == nullptr) continue; // the constructor refused it already
        ResetErr();
        EXPECT_EQ(KESTShareSet(nullptr, rec.p, nullptr), -1);
        EXPECT_EQ(KLIBCErrGet(), r.code);
        EXPECT_EQ(StoredShare(r.name), "");
    }
    // A changed comment may not bring a '"'; a stored one may stay.
    ShareRec quoted("pub", "/volume1/pub", 0, "x\"y");
    ResetErr();
    EXPECT_EQ(KESTShareSet("pub", quoted.p, nullptr), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_FALSE(harness::Exists(kPluginLog));
    EXPECT_EQ(harness::ReadFile("/etc/canary"), "etc");
    EXPECT_EQ(harness::ReadFile("/volume1/file"), "content");
    EXPECT_EQ(TestparmShares(), "[pub] /volume1/pub\n");
    // Paths kept apart by a single blank or an '@' not closing the name are
    // accepted, and the server reads each as it was given.
    ASSERT_EQ(Create("ab", "/volume1/a b"), 0);
    ASSERT_EQ(Create("abc", "/volume1/a b c"), 0);
    ASSERT_EQ(Create("at", "/volume1/@x"), 0);
    EXPECT_EQ(TestparmShares(), "[ab] /volume1/a b\n[abc] /volume1/a b c\n[at] /volume1/@x\n[pub] /volume1/pub\n");
}

namespace {

// What testparm reads of smb.conf: the [global] lines and the share sections.
std::string TestparmAll()
{
    std::string out;
    FILE *f = popen("testparm -s " SZF_SMB_CONF " 2>/dev/null", "r");
    char line[1024];
    while (f != nullptr && fgets(line, sizeof line, f) != nullptr) out += line;
    if (f != nullptr) pclose(f);
    return out;
}

// The template of a share the record constructor would refuse.
KESTSHARE Template(const char *name, const char *path)
{
    KESTSHARE t{};
    t.szName = const_cast<char *>(name);
    t.szPath = const_cast<char *>(path);
    t.szComment = t.szDenyList = t.szRWList = t.szROList = const_cast<char *>("");
    t.fType = KEST_SHARE_FTYPE_RW;
    t.fBrowseable = 1;
    t.lenEncKey = 32;
    return t;
}

} // namespace

// Names smb.conf reads as its own sections, in any case, are refused for a
// new share and for a rename, before any plug-in or folder.
TEST(ShareSet, ReservedNamesAreRefused)
{
    Writer();
    harness::WriteFile(SZF_SMB_CONF, "[global]\n\tworkgroup = KESTWG\n\tsecurity = user\n");
    ASSERT_EQ(Create("pub", "/volume1/pub"), 0);
    unlink(kPluginLog);
    const std::string before = TestparmAll();
    for (const char *name : {"global", "GLOBAL", "Home", "home", "printers", "PrInTeRs", ".", ".."}) {
        SCOPED_TRACE(name);
        const KESTSHARE t = Template(name, "/volume1/x");
        ResetErr();
        EXPECT_EQ(KESTShareSet(nullptr, &t, nullptr), -1);
        EXPECT_EQ(KLIBCErrGet(), ERR_BAD_SHARE_NAME);
        const KESTSHARE renamed = Template(name, "/volume1/pub");
        ResetErr();
        EXPECT_EQ(KESTShareSet("pub", &renamed, nullptr), -1);
        EXPECT_EQ(KLIBCErrGet(), ERR_BAD_SHARE_NAME);
        // Stored straight into the database, it is refused as well.
        KESTSHAREDB *db = KESTShareDBOpenDefault();
        ASSERT_NE(db, nullptr);
        EXPECT_EQ(KESTShareDBSet(db, nullptr, &t), -1);
        KESTShareDBClose(db);
    }
    EXPECT_FALSE(harness::Exists("/volume1/x"));
    EXPECT_FALSE(harness::Exists(kPluginLog));
    EXPECT_EQ(StoredShare("pub"), "pub|/volume1/pub|0");
    const std::string after = TestparmAll();
    EXPECT_EQ(after, before);
    EXPECT_NE(after.find("workgroup = KESTWG"), std::string::npos) << after;
    // The home-folder service's own share keeps its name.
    ASSERT_EQ(Create("homes", "/volume1/homes"), 0);
    EXPECT_EQ(StoredShare("homes"), "homes|/volume1/homes|30");
}

// smb.conf's reader trims a value: a path component beginning or ending with
// a blank would be served as another folder.
TEST(ShareSet, BlankEndedPathComponentsAreRefused)
{
    Writer();
    ASSERT_EQ(Create("pub", "/volume1/pub"), 0);
    harness::WriteFile("/volume1/pub/data", "pub's");
    unlink(kPluginLog);
    for (const char *path : {"/volume1/pub ", "/volume1/ pub", "/volume1/a /b", "/volume1/a/ b", "/volume1/a/b "}) {
        SCOPED_TRACE(path);
        ResetErr();
        EXPECT_EQ(Create("x1", path), -1);
        EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PATH);
        ResetErr();
        EXPECT_EQ(Change("pub", "pub", path), -1);
        EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PATH);
    }
    EXPECT_EQ(DirNames("/volume1"), (std::set<std::string>{"lost+found", "pub"}));
    EXPECT_FALSE(harness::Exists(kPluginLog));
    EXPECT_EQ(StoredShare("x1"), "");
    EXPECT_EQ(TestparmShares(), "[pub] /volume1/pub\n");
    EXPECT_EQ(harness::ReadFile("/volume1/pub/data"), "pub's");
}

namespace {

// The entries testparm reads for a list key of a share section, a quoted
// entry as one.
std::vector<std::string> TestparmList(const std::string &share, const std::string &key)
{
    const std::string all = TestparmAll();
    const size_t sec = all.find("[" + share + "]");
    const size_t at = sec == std::string::npos ? sec : all.find("\t" + key + " = ", sec);
    std::vector<std::string> out;
    if (at == std::string::npos) return out;
    const size_t begin = at + key.size() + 4;
    const std::string value = all.substr(begin, all.find('\n', begin) - begin);
    std::string cur;
    bool quoted = false, any = false;
    for (char c : value + " ") {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (c == ' ' && !quoted) {
            if (any || !cur.empty()) out.push_back(cur);
            cur.clear();
            any = false;
        } else {
            cur.push_back(c);
        }
    }
    return out;
}

std::vector<std::string> Framed(std::vector<std::string> entries)
{
    entries.insert(entries.begin(), "nobody");
    entries.push_back("nobody");
    return entries;
}

} // namespace

// Each entry of a user list means one name to the SMB server, whatever it
// holds; testparm reads every list back as stored, and so does the store
// built again from smb.conf.
TEST(ShareSet, ListEntriesMeanOneName)
{
    Writer();
    WriteAccounts();
    harness::WriteFile("/etc/passwd", harness::ReadFile("/etc/passwd") +
                                          "eve admin:x:1100:100::/var/services/homes/eve admin:/bin/sh\n");
    harness::WriteFile("/etc/shadow", harness::ReadFile("/etc/shadow") + "eve admin:*:10933:0:99999:7:::\n");
    harness::WriteFile("/etc/group", harness::ReadFile("/etc/group") + "my staff:x:65539:eve admin\n");
    const struct {
        const char *why, *deny, *rw, *ro;
        bool local; // every entry an account of the unit: a rebuild keeps it
    } rows[] = {
        {"a user with a blank", "eve admin", "", "alice", true},
        {"a group with a blank, beside plain names", "bob", "@my staff,alice", "eve admin,@users", true},
        {"a domain group with a blank", "", "DOM\\domain users", "", false},
        {"a ';' inside an entry", "a;b", "", "", false},
    };
    int n = 0;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.why);
        const std::string name = "s" + std::to_string(n++), path = "/volume1/" + name;
        KESTSHARE t = Template(name.c_str(), path.c_str());
        t.szDenyList = const_cast<char *>(r.deny);
        t.szRWList = const_cast<char *>(r.rw);
        t.szROList = const_cast<char *>(r.ro);
        ASSERT_EQ(KESTShareSet(nullptr, &t, nullptr), 0) << std::hex << KLIBCErrGet();
        auto split = [](const char *list) {
            std::vector<std::string> v;
            for (std::string s = list; !s.empty();) {
                const size_t c = s.find(',');
                v.push_back(s.substr(0, c));
                s = c == std::string::npos ? "" : s.substr(c + 1);
            }
            return v;
        };
        EXPECT_EQ(TestparmList(name, "invalid users"), Framed(split(r.deny)));
        EXPECT_EQ(TestparmList(name, "write list"), Framed(split(r.rw)));
        EXPECT_EQ(TestparmList(name, "read list"), Framed(split(r.ro)));
        if (!r.local) continue;
        unlink(SZF_SHARE_DB);
        KESTSHARE *p = nullptr;
        ASSERT_EQ(KESTShareGet(name.c_str(), &p), 0);
        EXPECT_STREQ(p->szDenyList, r.deny);
        EXPECT_STREQ(p->szRWList, r.rw);
        EXPECT_STREQ(p->szROList, r.ro);
        KESTShareFree(p);
    }
    // A '"' would end a quoted entry early: refused before anything runs.
    unlink(kPluginLog);
    for (const char *list : {"eve\",admin", "\"eve admin\""}) {
        KESTSHARE t = Template("q", "/volume1/q");
        t.szDenyList = const_cast<char *>(list);
        ResetErr();
        EXPECT_EQ(KESTShareSet(nullptr, &t, nullptr), -1) << list;
        EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS) << list;
    }
    EXPECT_FALSE(harness::Exists(kPluginLog));
    EXPECT_FALSE(harness::Exists("/volume1/q"));
}


// A swap of bob (1027) and carol (1028) whose dump landed, its lists not
// followed yet; the caller writes its batch record.
static void SwapDumped()
{
    std::string passwd = harness::ReadFile("/etc/passwd");
    passwd.replace(passwd.find("bob:x:1027"), 3, "tmp");
    passwd.replace(passwd.find("carol:x:1028"), 5, "bob");
    passwd.replace(passwd.find("tmp:x:1027"), 3, "carol");
    harness::WriteFile("/etc/passwd", passwd, 0644);
    for (const char *suffix : {".name.2668", ".id.2668", ".desc.2668", ".misc.2668", ".shadow.2668", ".smb.2668",
                               ".uid.2668", ".appprivilege.2668"})
        unlink((std::string("/tmp/.db.user") + suffix).c_str());
}

// A caller that read a share while a user rename batch stood half-way (a
// swap of bob and carol, its lists not followed yet) and changes only its
// comment: the writer finishes the batch first, and the lists the caller
// left as they were must keep what the batch made of them, never the old
// names (now the other person's).
TEST(ShareSet, ListsReadBeforeAStandingRenameBatchFollowIt)
{
    Writer();
    WriteAccounts();
    ShareRec s("docs", "/volume1/docs");
    KESTSHARE t = *s.p;
    t.szRWList = const_cast<char *>("alice,bob");
    t.szDenyList = const_cast<char *>("carol");
    ASSERT_EQ(KESTShareSet(nullptr, &t, nullptr), 0) << std::hex << KLIBCErrGet();
    SwapDumped();
    harness::WriteFile("/usr/kest/etc/private/rename_batch",
                       "rename-batch 1\nuser\t1027\tbob\tswap\nuser\t1028\tcarol\tbob\nuser\t1027\tswap\tcarol\n",
                       0600);
    KESTSHARE *p = nullptr;
    ASSERT_EQ(KESTShareGet("docs", &p), 0);
    ShareRec read(p);
    KESTSHARE c = *read.p;
    c.szComment = const_cast<char *>("reports");
    ASSERT_EQ(KESTShareSet("docs", &c, nullptr), 0) << std::hex << KLIBCErrGet();
    EXPECT_FALSE(harness::Exists("/usr/kest/etc/private/rename_batch"));
    KESTSHARE *q = nullptr;
    ASSERT_EQ(KESTShareGet("docs", &q), 0);
    ShareRec now(q);
    EXPECT_STREQ(now.p->szComment, "reports");
    EXPECT_STREQ(now.p->szRWList, "alice,carol");  // uid 1027's right
    EXPECT_STREQ(now.p->szDenyList, "bob");        // uid 1028 still denied
}

// A share writer called while its caller holds an account lock shared (its
// settle of a standing rename batch refused) must not write past the batch:
// its write made the batch's begun list step count done, and the lists never
// followed. It fails as on a busy lock; the next writer finishes the batch.
TEST(ShareSet, ABatchThatCannotBeSettledForTheLocksIsNotWrittenPast)
{
    Writer();
    WriteAccounts();
    ShareRec s("docs", "/volume1/docs");
    KESTSHARE t = *s.p;
    t.szRWList = const_cast<char *>("alice,bob");
    ASSERT_EQ(KESTShareSet(nullptr, &t, nullptr), 0) << std::hex << KLIBCErrGet();
    SwapDumped();
    // Killed inside its share-list step (an older build's begin line: smb.conf's content).
    FILE *sum = popen("wc -c < " SZF_SMB_CONF "; sha256sum " SZF_SMB_CONF, "r");
    char size[32] = {}, hex[65] = {};
    ASSERT_EQ(2, std::fscanf(sum, "%31s %64s", size, hex));
    pclose(sum);
    harness::WriteFile("/usr/kest/etc/private/rename_batch",
                       "rename-batch 1\nuser\t1027\tbob\tswap\nuser\t1028\tcarol\tbob\nuser\t1027\tswap\tcarol\n"
                       "done\tsmb-stale\nbegin\tsmb\t" + std::string(size) + ":" + hex + "\n",
                       0600);
    ASSERT_EQ(KLIBCFileLock(0x15, 5), 0);  // the password lock, shared
    const int r = Create("new", "/volume1/new");
    KLIBCFileUnlock(0x10);
    EXPECT_EQ(-1, r) << "written past a batch it could not finish";
    EXPECT_EQ(ERR_LOCK_FAILED, KLIBCErrGet());
    ASSERT_EQ(Create("later", "/volume1/later"), 0) << std::hex << KLIBCErrGet();
    EXPECT_FALSE(harness::Exists("/usr/kest/etc/private/rename_batch"));
    KESTSHARE *q = nullptr;
    ASSERT_EQ(KESTShareGet("docs", &q), 0);
    ShareRec now(q);
    EXPECT_STREQ(now.p->szRWList, "alice,carol");  // uid 1027's right
}
// A local user holding every lock file it can open delays no settle of a
// standing batch by a share writer, and the batch is finished.
TEST(ShareSet, UserHoldingLocksDelaysNoSettle)
{
    Writer();
    WriteAccounts();
    ShareRec s("docs", "/volume1/docs");
    KESTSHARE t = *s.p;
    t.szRWList = const_cast<char *>("alice,bob");
    ASSERT_EQ(KESTShareSet(nullptr, &t, nullptr), 0) << std::hex << KLIBCErrGet();
    SwapDumped();
    harness::WriteFile("/usr/kest/etc/private/rename_batch",
                       "rename-batch 1\nuser\t1027\tbob\tswap\nuser\t1028\tcarol\tbob\nuser\t1027\tswap\tcarol\n",
                       0600);
    ASSERT_EQ(KLIBCFileLockCheckDir(), 0);
    harness::LockSquatter user({"/tmp/lock/lock_pw", "/tmp/lock/lock_gr", "/tmp/lock/lock_smb",
                                "/usr/kest/etc/private/rename_batch"});
    EXPECT_EQ(user.Held(), 0);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(Create("new", "/volume1/new"), 0) << std::hex << KLIBCErrGet();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 3.0);
    EXPECT_FALSE(harness::Exists("/usr/kest/etc/private/rename_batch"));
    KESTSHARE *q = nullptr;
    ASSERT_EQ(KESTShareGet("docs", &q), 0);
    ShareRec now(q);
    EXPECT_STREQ(now.p->szRWList, "alice,carol");
}

// What the SMB server would read otherwise than the library wrote is refused
// before anything runs: '%' (a substitution: %U the user, %S the share, %m
// the client) in a new path or list, and two blanks inside a list entry
// (read as one, another account). Nothing is made or written; testparm and
// the store built again from smb.conf see only the share that was there.
TEST(ShareSet, WhatTheServerWouldReadOtherwiseIsRefused)
{
    Writer();
    WriteAccounts();
    ASSERT_EQ(Create("pub", "/volume1/pub"), 0);
    const std::string conf = harness::ReadFile(SZF_SMB_CONF);
    const struct {
        const char *path, *deny, *rw, *ro;
    } rows[] = {
        {"/volume1/x%U", "", "", ""},
        {"/volume1/%S", "", "", ""},
        {"/volume1/a%m", "", "", ""},
        {"/volume1/q", "%U", "", ""},
        {"/volume1/q", "", "alice,a%b", ""},
        {"/volume1/q", "", "", "%G"},
        {"/volume1/q", "eve  admin", "", ""},
        {"/volume1/q", "", "bob,alice  x", ""},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(r.path) + " [" + r.deny + "|" + r.rw + "|" + r.ro + "]");
        unlink(kPluginLog);
        for (const char *oldName : {static_cast<const char *>(nullptr), "pub"}) {
            KESTSHARE t = Template(oldName == nullptr ? "q" : "pub", oldName == nullptr ? r.path : "/volume1/pub");
            if (oldName == nullptr || r.path != std::string("/volume1/q")) t.szPath = const_cast<char *>(r.path);
            t.szDenyList = const_cast<char *>(r.deny);
            t.szRWList = const_cast<char *>(r.rw);
            t.szROList = const_cast<char *>(r.ro);
            ResetErr();
            EXPECT_EQ(KESTShareSet(oldName, &t, nullptr), -1);
            EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
        }
        EXPECT_FALSE(harness::Exists(kPluginLog));
        EXPECT_FALSE(harness::Exists(r.path));
        EXPECT_EQ(harness::ReadFile(SZF_SMB_CONF), conf);
        EXPECT_EQ(TestparmShares(), "[pub] /volume1/pub\n");
        unlink(SZF_SHARE_DB);
        EXPECT_EQ(StoredShare("pub"), "pub|/volume1/pub|0");
        EXPECT_EQ(StoredShare("q"), "");
    }
}

TEST(ShareSet, RenameOnOneVolume)
{
    Writer();
    ASSERT_EQ(Create("pub", "/volume1/pub"), 0);
    ASSERT_EQ(Create("other", "/volume1/other"), 0);
    BuildTree("/volume1/pub/data");
    const std::string tree = Digest("/volume1/pub");
    unlink(kPluginLog);
    ASSERT_EQ(Change("pub", "Public", "/volume1/Public"), 0) << std::hex << KLIBCErrGet();
    EXPECT_EQ(StoredShare("pub"), "");
    EXPECT_EQ(StoredShare("Public"), "Public|/volume1/Public|0");
    EXPECT_EQ(Digest("/volume1/Public"), tree);
    EXPECT_FALSE(harness::Exists("/volume1/pub"));
    EXPECT_EQ(harness::ReadFile(kPluginLog), "--pre pub:/volume1/pub>Public:/volume1/Public:normal r=0\n"
                                             "--post pub:/volume1/pub>Public:/volume1/Public:normal r=0\n");
    // Case only: allowed, needs the stored record; onto another name: refused.
    ASSERT_EQ(Change("Public", "public", "/volume1/Public"), 0);
    EXPECT_EQ(StoredShare("public"), "public|/volume1/Public|0");
    ResetErr();
    EXPECT_EQ(Change("public", "other", "/volume1/other"), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_SHARE_DB);
    ResetErr();
    EXPECT_EQ(Change("missing", "missing2", "/volume1/missing2"), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_SHARE_NOT_FOUND);

    // The folder cannot be renamed: the old record comes back.
    SetImmutable("/volume1/Public", true);
    ResetErr();
    EXPECT_EQ(Change("public", "pub3", "/volume1/pub3"), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_RENAME_FAILED);
    SetImmutable("/volume1/Public", false);
    EXPECT_EQ(StoredShare("public"), "public|/volume1/Public|0");
    EXPECT_EQ(StoredShare("pub3"), "");
    EXPECT_EQ(Digest("/volume1/Public"), tree);
    EXPECT_EQ(TestparmShares(), "[other] /volume1/other\n[public] /volume1/Public\n");
}

// A move to another volume, with each step failed in turn.
enum class MoveFail { None, NoSpace, Block, StoreNew, Dump, Place };

class ShareSetMove : public ::testing::TestWithParam<MoveFail> {};

TEST_P(ShareSetMove, DataFollowsTheStoredRecord)
{
    const MoveFail fail = GetParam();
    Writer();
    ASSERT_EQ(Create("photo", "/volume1/photo"), 0);
    BuildTree("/volume1/photo/pics", 0755, fail == MoveFail::NoSpace ? 6u << 20 : 64 * 1024);
    const std::string tree = Digest("/volume1/photo");
    switch (fail) {
    case MoveFail::None: break;
    case MoveFail::NoSpace: FillVolume("/volume2", 2u << 20); break;
    case MoveFail::Block: kshareset::FaultDumpAt(1); break;
    case MoveFail::StoreNew: kshareset::FaultStoreAt(2); break;
    case MoveFail::Dump: kshareset::FaultDumpAt(2); break;
    case MoveFail::Place: harness::InstallFake(kAclTool, {1, "", "", ""}); break;
    }
    ResetErr();
    const int rc = Change("photo", "photo", "/volume2/photo");
    kshareset::FaultStoreAt(0);
    kshareset::FaultDumpAt(0);
    const bool moved = fail == MoveFail::None || fail == MoveFail::Dump;
    EXPECT_EQ(rc, fail == MoveFail::None ? 0 : -1);
    // The stored record names the folder that holds the data, never blocked.
    const std::string stored = StoredShare("photo");
    EXPECT_EQ(stored, moved ? "photo|/volume2/photo|20" : "photo|/volume1/photo|20");
    EXPECT_EQ(Digest(moved ? "/volume2/photo" : "/volume1/photo"), tree);
    // The source stays whole while smb.conf still names it.
    EXPECT_EQ(Digest(moved ? "/volume1/photo" : "/volume2/photo"), fail == MoveFail::Dump ? tree : "");
    EXPECT_EQ(DirNames("/volume2/@tmp"), std::set<std::string>{});
    // smb.conf: the new path, or (after a failed dump) the old one until the next dump.
    EXPECT_EQ(TestparmShares(), fail == MoveFail::None ? "[photo] /volume2/photo\n" : "[photo] /volume1/photo\n");
    if (fail == MoveFail::Dump) {
        EXPECT_TRUE(harness::SyslogContains("Failed to write smb.conf after changing share photo to photo"));
        ASSERT_EQ(Change("photo", "photo", "/volume2/photo"), 0); // the next change writes it
        EXPECT_EQ(TestparmShares(), "[photo] /volume2/photo\n");
        EXPECT_EQ(Digest("/volume1/photo"), ""); // and only then the source goes
    }
    EXPECT_EQ(std::string(harness::ReadFile(SZF_SMB_CONF)).find("forbidden"), std::string::npos);
    Consistent("photo", Body(tree));
}

INSTANTIATE_TEST_SUITE_P(EveryStep, ShareSetMove,
                         ::testing::Values(MoveFail::None, MoveFail::NoSpace, MoveFail::Block, MoveFail::StoreNew,
                                           MoveFail::Dump, MoveFail::Place));

TEST(ShareSet, FailedDumpOfANewShareLeavesNothing)
{
    Writer();
    kshareset::FaultDumpAt(1);
    ResetErr();
    EXPECT_EQ(Create("pub", "/volume1/pub"), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_WRITE_FAILED);
    EXPECT_EQ(StoredShare("pub"), "");
    EXPECT_FALSE(harness::Exists("/volume1/pub"));
    // A folder that was there stays.
    harness::WriteFile("/volume1/mine/data", "x");
    kshareset::FaultDumpAt(1);
    EXPECT_EQ(Create("mine", "/volume1/mine"), -1);
    EXPECT_EQ(harness::ReadFile("/volume1/mine/data"), "x");
    EXPECT_EQ(StoredShare("mine"), "");
    EXPECT_EQ(TestparmShares(), "");
}

// A local user plants a link to an empty file of root's at the live store's
// name again and again while the administrator creates shares, the store
// missing at the start of every round (as after a start): the store is never
// written through the link, and every creation goes through.
TEST(ShareSet, LinkAtTheLiveStoreNeverReached)
{
    Writer();
    unlink("/usr/libexec/share_set/rec"); // plug-ins are not what races here
    const char *env = std::getenv("KEST_RACE_ROUNDS");
    const int rounds = env != nullptr ? std::atoi(env) : 100;
    harness::WriteFile("/etc/exports", "", 0644);
    const pid_t attacker = fork();
    if (attacker == 0) {
        if (setgid(1000) != 0 || setuid(1000) != 0) _exit(2);
        for (;;) (void)!symlink("/etc/exports", SZF_SHARE_DB);
    }
    int reached = 0, failed = 0;
    for (int round = 0; round < rounds; ++round) {
        unlink(SZF_SHARE_DB);
        const std::string name = "s" + std::to_string(round);
        failed += Create(name.c_str(), ("/volume1/" + name).c_str()) != 0;
        struct stat st{};
        if (stat("/etc/exports", &st) != 0 || st.st_size != 0) {
            ++reached;
            harness::WriteFile("/etc/exports", "", 0644);
        }
    }
    kill(attacker, SIGKILL);
    waitpid(attacker, nullptr, 0);
    EXPECT_EQ(reached, 0) << "of " << rounds << " rounds";
    EXPECT_EQ(failed, 0) << "of " << rounds << " rounds";
    EXPECT_EQ(StoredShare("s0"), "s0|/volume1/s0|0");
}

TEST(ShareSet, FollowUpsOfARename)
{
    const struct {
        const char *keys; // /etc/kestinfo.conf before
        const char *oldName;
        const char *want; // the lines after
    } rows[] = {
        // The default share in force follows; absent means "public".
        {"", "public", "defshare=\"pub2\"\n"},
        {"", "media", ""},
        {"defshare=\"MEDIA\"\n", "media", "defshare=\"pub2\"\n"},
        {"defshare=\"other\"\n", "media", "defshare=\"other\"\n"},
        // The FTP anonymous root, compared ignoring case.
        {"ftpanonymousroot=\"Media\"\n", "media", "ftpanonymousroot=\"pub2\"\n"},
        {"ftpanonymousroot=\"other\"\n", "media", "ftpanonymousroot=\"other\"\n"},
    };
    Writer();
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(r.keys) + " / " + r.oldName);
        harness::WriteFile("/etc/kestinfo.conf", r.keys);
        unlink(SZF_SHARE_DB);
        harness::WriteFile(SZF_SMB_CONF, "[global]\n\tworkgroup = W\n");
        ASSERT_EQ(system("rm -rf /volume1/public /volume1/media /volume1/pub2"), 0);
        ASSERT_EQ(Create(r.oldName, (std::string("/volume1/") + r.oldName).c_str()), 0);
        ASSERT_EQ(Change(r.oldName, "pub2", "/volume1/pub2"), 0) << std::hex << KLIBCErrGet();
        EXPECT_EQ(harness::ReadFile("/etc/kestinfo.conf"), r.want);
    }
}

TEST(ShareSet, WriteBioOnlyOnRaid5And6)
{
    Writer();
    harness::WriteFile("/sys/block/md2/md/writebio", "1\n");
    harness::WriteFile("/sys/block/md3/md/writebio", "1\n");
    EXPECT_EQ(ShareWriteBioCheckAndSet("/volume2/x"), 0);
    EXPECT_EQ(harness::ReadFile("/sys/block/md3/md/writebio"), "0\n");
    EXPECT_EQ(ShareWriteBioCheckAndSet("/volume1/x"), 0);
    EXPECT_EQ(harness::ReadFile("/sys/block/md2/md/writebio"), "1\n");
    unlink("/sys/block/md3/md/writebio");
    EXPECT_EQ(ShareWriteBioCheckAndSet("/volume2/x"), -1);
    EXPECT_TRUE(harness::SyslogContains("Failed to modify [/sys/block/md3/md/writebio]"));
    EXPECT_FALSE(harness::Exists("/sys/block/md3/md/writebio")); // never created
    // The move onto the RAID 5 volume sets it and goes on when it cannot.
    ASSERT_EQ(Create("a", "/volume1/a"), 0);
    ASSERT_EQ(Change("a", "a", "/volume2/a"), 0);
    EXPECT_EQ(StoredShare("a"), "a|/volume2/a|0");
}

TEST(ShareSet, VolumeChecks)
{
    Writer();
    ResetErr();
    EXPECT_EQ(Create("ro", "/volume3/ro"), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_READ_ONLY);
    EXPECT_FALSE(harness::Exists(kPluginLog));
    EXPECT_EQ(ShareVolumeCheck("/volume1/x"), 1);
    EXPECT_EQ(ShareVolumeCheck("/volumeUSB1/usbshare1/x"), 1);
    ResetErr();
    EXPECT_EQ(ShareVolumeCheck(nullptr), 0);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
}

TEST(ShareRecycle, SettersAndUpgrade)
{
    Writer();
    ASSERT_EQ(Create("pub", "/volume1/pub"), 0);
    ASSERT_EQ(Create("docs", "/volume1/docs"), 0);
    EXPECT_EQ(KESTShareRecycleStatusSet("HOME", 1), 0);
    EXPECT_EQ(harness::ReadFile("/etc/kestinfo.conf"), "enable_homeshare_recyclebin=\"yes\"\n");
    EXPECT_EQ(KESTShareRecycleStatusSet("pub", 1), 0);
    EXPECT_EQ(StoredShare("pub"), "pub|/volume1/pub|100");
    EXPECT_EQ(KESTShareRecycleAdminOnlySet("pub", 1), 0);
    EXPECT_EQ(StoredShare("pub"), "pub|/volume1/pub|300");
    unlink(kPluginLog);
    EXPECT_EQ(KESTShareRecycleAdminOnlySet("pub", 1), 0); // as requested already: nothing stored
    EXPECT_FALSE(harness::Exists(kPluginLog));
    EXPECT_EQ(KESTShareRecycleStatusSet("pub", 0), 0);
    EXPECT_EQ(StoredShare("pub"), "pub|/volume1/pub|200");
    EXPECT_EQ(KESTShareRecycleAdminOnlySet("home", 1), 0);
    ResetErr();
    EXPECT_EQ(KESTShareRecycleStatusSet(nullptr, 1), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(KESTShareRecycleStatusSet("missing", 1), -1);

    // The old global switch: every share and the homes get a bin, then it goes.
    harness::WriteFile("/etc/kestinfo.conf", "cifs_recycle_bin_enabled=\"yes\"\nother=\"1\"\n");
    EXPECT_EQ(KESTShareRecycleBinConfUpgrade(), 0);
    EXPECT_EQ(StoredShare("pub"), "pub|/volume1/pub|300");
    EXPECT_EQ(StoredShare("docs"), "docs|/volume1/docs|100");
    EXPECT_EQ(harness::ReadFile("/etc/kestinfo.conf"), "other=\"1\"\nenable_homeshare_recyclebin=\"yes\"\n");
    harness::WriteFile("/etc/kestinfo.conf", "cifs_recycle_bin_enabled=\"no\"\n");
    EXPECT_EQ(KESTShareRecycleBinConfUpgrade(), 0);
    EXPECT_EQ(harness::ReadFile("/etc/kestinfo.conf"), "");
}

// ---- Encryption on and off, and an encrypted share's moves ----

TEST(ShareSetEncryption, OnAndOffKeepTheData)
{
    Writer();
    InstallEncFakes();
    ASSERT_EQ(Create("sec", "/volume1/sec"), 0);
    BuildTree("/volume1/sec/d");
    const std::string tree = Body(Digest("/volume1/sec"));
    StoreKey("sec");

    ASSERT_EQ(Change("sec", "sec", "/volume1/sec", KEST_SHARE_ST_ENCRYPTED), 0) << std::hex << KLIBCErrGet();
    EXPECT_EQ(StoredShare("sec"), "sec|/volume1/sec|2");
    EXPECT_TRUE(Mounted("/volume1/sec"));
    EXPECT_EQ(Body(Digest("/volume1/sec")), tree);
    EXPECT_EQ(Body(Digest("/volume1/@sec@")), tree); // behind the mount
    // The clear backup is removed where it stood: nothing is staged.
    EXPECT_EQ(DirNames("/volume1"), (std::set<std::string>{"@sec@", "lost+found", "sec"}));

    // A mounted encrypted share cannot move: its clear view would be copied.
    ResetErr();
    EXPECT_EQ(Change("sec", "sec", "/volume2/sec", KEST_SHARE_ST_ENCRYPTED), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_NOT_ALLOWED);
    EXPECT_EQ(StoredShare("sec"), "sec|/volume1/sec|2");

    ASSERT_EQ(Change("sec", "sec", "/volume1/sec", 0), 0) << std::hex << KLIBCErrGet();
    EXPECT_EQ(StoredShare("sec"), "sec|/volume1/sec|0");
    EXPECT_FALSE(Mounted("/volume1/sec"));
    EXPECT_EQ(Body(Digest("/volume1/sec")), tree);
    EXPECT_FALSE(harness::Exists("/volume1/@sec@"));
    EXPECT_FALSE(harness::Exists("/usr/kest/etc/.encrypt/sec")); // the keys went last
    EXPECT_EQ(DirNames("/volume1/@tmp"), std::set<std::string>{});
    EXPECT_EQ(TestparmShares(), "[sec] /volume1/sec\n");
}

// A caller's full record read in another encryption state (before the share
// was encrypted, locked or mounted): the set is refused with ERR_NOT_ALLOWED,
// the rest of the record (its comment) is applied, and the share keeps its
// state and its data where that state keeps it.
TEST(ShareSetEncryption, AFullRecordOfAnotherStateKeepsTheEncryption)
{
    const struct {
        uint32_t stored, asked;
    } rows[] = {{3, 0}, {3, 2}, {2, 3}, {0, 3}, {0, 1}};
    Writer();
    InstallEncFakes();
    for (const auto &r : rows) {
        SCOPED_TRACE(std::to_string(r.stored) + " asked " + std::to_string(r.asked));
        if (Mounted("/volume1/sec")) (void)!system((kRealUmount + " /volume1/sec").c_str());
        (void)!system("rm -rf /volume1/sec /volume1/@sec@ /usr/kest/etc/.encrypt/* " SZF_SHARE_DB);
        harness::WriteFile(SZF_SMB_CONF, "[global]\n\tworkgroup = WORKGROUP\n");
        ASSERT_EQ(Create("sec", "/volume1/sec"), 0);
        harness::WriteFile("/volume1/sec/data", "clear");
        StoreKey("sec");
        if (r.stored != 0) {
            ASSERT_EQ(Change("sec", "sec", "/volume1/sec", KEST_SHARE_ST_ENCRYPTED), 0);
        }
        if (r.stored == 3) {
            KESTSHAREENCCTX c{};
            std::snprintf(c.szName, sizeof c.szName, "sec");
            ASSERT_EQ(KESTShareEncryptionAction(KEST_SHARE_ENC_LOCK, &c), 0);
        }
        ShareRec rec("sec", "/volume1/sec", r.asked, "new comment");
        ResetErr();
        EXPECT_EQ(KESTShareSet("sec", rec.p, nullptr), -1);
        EXPECT_EQ(KLIBCErrGet(), ERR_NOT_ALLOWED) << std::hex << KLIBCErrGet();
        EXPECT_EQ(StoredShare("sec"), "sec|/volume1/sec|" + std::to_string(r.stored));
        KESTSHARE *p = nullptr;
        ASSERT_EQ(KESTShareGet("sec", &p), 0);
        EXPECT_STREQ(p->szComment, "new comment");
        KESTShareFree(p);
        EXPECT_EQ(Mounted("/volume1/sec"), r.stored == 2);
        EXPECT_EQ(harness::ReadFile(r.stored == 3 ? "/volume1/@sec@/data" : "/volume1/sec/data"), "clear");
        EXPECT_EQ(harness::Exists("/volume1/@sec@"), r.stored != 0);
    }
    if (Mounted("/volume1/sec")) (void)!system((kRealUmount + " /volume1/sec").c_str());
}

TEST(ShareSetEncryption, LockedShareRenamesItsLowerFolderAndKeys)
{
    Writer();
    InstallEncFakes();
    ASSERT_EQ(Create("sec", "/volume1/sec"), 0);
    harness::WriteFile("/volume1/sec/data", "clear");
    StoreKey("sec");
    ASSERT_EQ(Change("sec", "sec", "/volume1/sec", KEST_SHARE_ST_ENCRYPTED), 0);
    KESTSHAREENCCTX c{};
    std::snprintf(c.szName, sizeof c.szName, "sec");
    ASSERT_EQ(KESTShareEncryptionAction(KEST_SHARE_ENC_LOCK, &c), 0); // stores the lock through the writer
    EXPECT_EQ(StoredShare("sec"), "sec|/volume1/sec|3");
    // The index database lives in the working files of the share's path.
    harness::WriteFile("/volume1/@eaDir/sec/KEST@.fileindexdb", "rows");

    ASSERT_EQ(Change("sec", "sec2", "/volume1/sec2", 3), 0) << std::hex << KLIBCErrGet();
    EXPECT_EQ(harness::ReadFile("/volume1/@eaDir/sec2/KEST@.fileindexdb"), "rows");
    EXPECT_EQ(StoredShare("sec2"), "sec2|/volume1/sec2|3");
    EXPECT_EQ(harness::ReadFile("/volume1/@sec2@/data"), "clear");
    EXPECT_FALSE(harness::Exists("/volume1/@sec@"));
    EXPECT_TRUE(harness::Exists("/usr/kest/etc/.encrypt/sec2"));
    EXPECT_FALSE(harness::Exists("/usr/kest/etc/.encrypt/sec"));

    // Onto another volume: the lower folder moves through @tmp.
    ASSERT_EQ(Change("sec2", "sec2", "/volume2/sec2", 3), 0) << std::hex << KLIBCErrGet();
    EXPECT_EQ(harness::ReadFile("/volume2/@sec2@/data"), "clear");
    EXPECT_FALSE(harness::Exists("/volume1/@sec2@"));
    EXPECT_EQ(harness::ReadFile("/volume2/@eaDir/sec2/KEST@.fileindexdb"), "rows");
    EXPECT_FALSE(harness::Exists("/volume1/@eaDir/sec2"));
    EXPECT_EQ(TestparmShares(), "[sec2] /volume2/sec2\n");
}
