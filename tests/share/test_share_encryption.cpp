// Share encryption: the lower folder, the wrapping pass phrase, key backups,
// storing, verifying, exporting, renaming and deleting keys, and lock and
// mount over fake eCryptfs tools (the mount fake bind-mounts the lower folder).
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "share_helpers.h"
#include "share_enc_fakes.h"
#include "share_volume_fixture.h"
#include "kest/err.h"
#include "kest/share.h"

using namespace sharetest;

namespace {

using Strings = std::vector<std::string>;
// Gives -1 when stat fails, so a missing file is told apart from an empty one, which gives 0. The
// size is what tells the two kinds of key file apart in these tests: 32 bytes for kind 2, 64 for
// kind 3.
long long RegularSizeOf(const std::string &path)
{
    struct stat st{};
    return stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

// The wrapping phrase expected for a share name, worked out by the library's own function. Tests
// that compare against it therefore prove nothing about the text itself; MatchesOpenssl ties that
// to an outside tool.
std::string Crypt(const std::string &text)
{
    char out[64];
    EXPECT_NE(nullptr, EncPassphraseCrypt(text.c_str(), out, sizeof out));
    return out;
}

// A key file as the wrap tool makes it, without recording a call.
void MakeKey(const std::string &path, const std::string &content, const std::string &wrap)
{
    // The quoted 'EOF' keeps the shell from expanding the two lines. The wrap text starts with
    // "$1$", which an unquoted here-document would replace with the shell's own arguments. The
    // path stands in single quotes, so it must hold none itself.
    std::string cmd = kKeyMaker + " '" + path + "' <<'EOF'\n" + content + "\n" + wrap + "\nEOF\n";
    // A failed ASSERT returns from this helper only; the calling test runs on without its key
    // file.
    ASSERT_EQ(0, system(cmd.c_str()));
}

// Returns the command's standard output with its last newline still on. The exit status is dropped
// and a failed popen gives "", so callers have to judge by the text.
std::string Shell(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    // Not a limit on the output: a line over 255 characters comes in pieces that are joined again.
    char buf[256];
    while (p && fgets(buf, sizeof buf, p)) out += buf;
    if (p) pclose(p);
    return out;
}

// The ground for the tests that store keys: fake tools, a writable /volume1 on a tmpfs, and at
// most one share record, owned by the fixture through rec.
struct EncFixture : ::testing::Test {
    void SetUp() override
    {
        // With no umask, the 0700 and 0600 modes checked later must come from the library itself
        // and not from the process's settings.
        umask(0);
        InstallEncFakes();
        // The share writer stores what lock and mount change: a volume it can write.
        storage_test::WritePorts("0x30000", "0x40", "0xbf", "");
        harness::WriteFile("/tmp/space/space_mapping.xml",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<spaces>\n" +
                               MapSpace("/dev/md2", "/volume1", "raid1") + "</spaces>\n");
        // The array number, the /dev/md2 of the space mapping above and the device of the tmpfs
        // below have to agree, as all three describe the same volume.
        raidfix::MakeArray(2, "raid1", {{"sda2"}, {"sdb2", "in_sync", "1"}});
        harness::MountTmpfs("/dev/md2", "/volume1", 8192);
        harness::WriteFile("/etc/kestinfo.conf", "");
        sharetest::MakeDir("/usr/kest/etc");  // there on the appliance
    }
    // A lazy detach works even while something still uses the mount. In tests that leave nothing
    // mounted the call fails, and its result is ignored.
    void TearDown() override { umount2("/volume1/sec", MNT_DETACH); }

    // A record of share "sec" at /volume1/sec.
    KESTSHARE *Record(uint32_t status, int32_t len = 32)
    {
        // Only a template on the stack, its strings being literals; the casts are there because
        // the fields are plain char pointers. Tests work on the record KESTShareAlloc returns.
        KESTSHARE t{};
        t.szName = const_cast<char *>("sec");
        t.szComment = const_cast<char *>("");
        t.szPath = const_cast<char *>("/volume1/sec");
        t.szDenyList = t.szRWList = t.szROList = t.szComment;
        t.fType = KEST_SHARE_FTYPE_RW;
        t.status = status;
        t.lenEncKey = len;
        // Overwrites rec without freeing what it held, so a test that needs a second record first
        // frees the old one and sets rec to null.
        rec = KESTShareAlloc(&t);
        return rec;
    }
    // snprintf cuts what is too long and always ends the field with a NUL, so a pass phrase that
    // fills its field completely cannot be made here and has to be copied in by hand. The record
    // is only borrowed: the context never frees it.
    KESTSHAREENCCTX Ctx(const char *name, unsigned kind, const char *phrase = "", KESTSHARE *p = nullptr)
    {
        KESTSHAREENCCTX c{};
        std::snprintf(c.szName, sizeof c.szName, "%s", name);
        std::snprintf(c.szPassphrase, sizeof c.szPassphrase, "%s", phrase);
        c.keyKind = kind;
        c.pShare = p;
        c.lenEncKey = 32;
        return c;
    }
    // The key of "sec" stored through the library with the pass phrase.
    void Store(unsigned kind, const char *phrase)
    {
        // No record is passed: storing a key needs just the name, the kind and the phrase.
        KESTSHAREENCCTX c = Ctx("sec", kind, phrase);
        ASSERT_EQ(0, KESTShareEncryptionAction(KEST_SHARE_ENC_KEY_STORE, &c)) << std::hex << KLIBCErrGet();
    }
    // Frees the last record made. A test that frees rec itself must also null it, or it would be
    // freed twice.
    ~EncFixture() override { KESTShareFree(rec); }
    KESTSHARE *rec = nullptr;
};

bool Mounted(const std::string &path)
{
    // Field 5 of mountinfo is the mount point. The newline added to the path ends the match there,
    // so /volume1/sec is not found in a line for /volume1/secret.
    return Shell("cut -d' ' -f5 /proc/self/mountinfo").find(path + "\n") != std::string::npos;
}

}  // namespace

TEST(EncPassphraseCrypt, MatchesOpenssl)
{
    // The wrapping phrase of every stored key depends on this exact text.
    for (std::string name : {"secret", "Ünïcode 共有", "a b-c_d.e"}) {
        // The option -1 asks openssl for the MD5-based crypt. The names are put in single quotes,
        // so none in the list may contain one.
        std::string want = Shell("openssl passwd -1 -salt Hq4vRw8n '" + name + "'");
        ASSERT_FALSE(want.empty());
        // Drops the newline openssl prints; pop_back on an empty string is undefined, hence the
        // ASSERT before it.
        want.pop_back();
        char out[64];
        ASSERT_NE(nullptr, EncPassphraseCrypt(name.c_str(), out, sizeof out)) << name;
        EXPECT_EQ(want, out) << name;
        // 34 is 3 characters of "$1$", 8 of salt, one "$" and 22 of digest, whatever the length of
        // the name.
        EXPECT_EQ(34u, std::string(out).size());
    }
    // Ten bytes cannot hold 34 characters and a NUL: the function must answer null and not hand
    // back a cut text, which would be a different wrapping phrase.
    char small[10];
    EXPECT_EQ(nullptr, EncPassphraseCrypt("x", small, sizeof small));
}

TEST(EncKeyFileFind, FirstAtSplitCaseless)
{
    harness::WriteFile("/k/Sec@100", "");
    harness::WriteFile("/k/sec", "");
    harness::WriteFile("/k/secret@200", "");
    // 240 + 1 + 10 = 251 characters, just below the 255 a file name may have on common Linux file
    // systems.
    harness::WriteFile("/k/" + std::string(240, 'x') + "@" + std::string(10, 'y'), "");
    char out[512];
    // The plain "sec" is no match, since only names with an '@' count, and neither is
    // "secret@200", since the whole part before the '@' is compared. That leaves "Sec@100", found
    // in spite of its case.
    EXPECT_EQ(1, EncKeyFileFind("/k", "SEC", out, sizeof out));
    EXPECT_STREQ("Sec@100", out);
    // A mere beginning of a name finds nothing: 0 means the folder was read without a match, while
    // -1 further down means it could not be read.
    EXPECT_EQ(0, EncKeyFileFind("/k", "se", out, sizeof out));
    EXPECT_EQ(1, EncKeyFileFind("/k", std::string(240, 'x').c_str(), out, sizeof out));
    EXPECT_EQ(-1, EncKeyFileFind("/missing", "sec", out, sizeof out));
}

TEST(ShareEncryptionPathGet, Table)
{
    struct Row {
        const char *path, *preset, *want;
        int rc;
    } rows[] = {
        {"/volume1/a/b", "", "/volume1/a/@b@", 0},  // parent kept, last part wrapped
        {"/volume1/sec", "", "/volume1/@sec@", 0},
        {"/volume1/sec", "/given", "/given", 0},    // a path in the context stays
        {"nothing", "", "", -1},                    // no '/'
    };
    for (const Row &r : rows) {
        KESTSHARE t{};
        // The path is all the record holds, so the lower folder is shown to depend on neither the
        // share's name nor its status.
        t.szPath = const_cast<char *>(r.path);
        KESTSHAREENCCTX c{};
        std::snprintf(c.szEncPath, sizeof c.szEncPath, "%s", r.preset);
        c.pShare = &t;
        EXPECT_EQ(r.rc, KESTShareEncryptionAction(KEST_SHARE_ENC_PATH_GET, &c)) << r.path;
        // Checked for the failing row too: an error leaves the field empty, with no half-built
        // path in it.
        EXPECT_STREQ(r.want, c.szEncPath) << r.path;
    }
    KESTSHAREENCCTX c{};
    EXPECT_EQ(-1, KESTShareEncryptionPathGet(&c));  // no record
}

TEST_F(EncFixture, UnknownActionsAndHostileNames)
{
    KESTSHAREENCCTX c = Ctx("sec", 2, "pw");
    // These lie outside the range of known actions. The context is a valid one, so the action
    // alone causes the refusal, and with a code of its own, unlike the null context below.
    for (int action : {0, 9, -1}) {
        EXPECT_EQ(-1, KESTShareEncryptionAction(action, &c));
        EXPECT_EQ(ERR_UNKNOWN, KLIBCErrGet());
    }
    EXPECT_EQ(-1, KESTShareEncryptionAction(1, nullptr));
    EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
    harness::WriteFile(SZD_SHARE_ENC_EXPORT "/../x", "outside");
    // The key folder is /usr/kest/etc/.encrypt, so the name "../x" joined to it would lead to
    // exactly this file. It is read back at the end to show that no action wrote, moved or removed
    // it.
    harness::WriteFile("/usr/kest/etc/x", "outside");
    for (std::string name : Strings{"../x", "a/b", ".", "..", "", std::string(500, 'n')}) {
        for (int action : {1, 2, 3, 4, 5, 7, 8}) {
            KESTSHAREENCCTX h = Ctx("sec", 2, "pw", Record(KEST_SHARE_ST_ENCRYPTED));
            // Only the context's name is replaced; the record still says "sec", so the refusal
            // must come from the context.
            std::snprintf(h.szName, sizeof h.szName, "%s", name.c_str());
            // Clears the code of the round before, which would otherwise let a call that sets none
            // pass the check.
            ResetErr();
            EXPECT_EQ(-1, KESTShareEncryptionAction(action, &h)) << name << " " << action;
            EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet()) << name << " " << action;
            KESTShareFree(rec);
            rec = nullptr;
        }
    }
    // Action 7 checks the old name of the record too.
    KESTSHARE t{};
    // The other way round: the context's name is good and the record's, the one to rename from, is
    // not.
    t.szName = const_cast<char *>("../x");
    t.szPath = const_cast<char *>("/volume1/x");
    KESTSHAREENCCTX r = Ctx("sec", 2, "pw", &t);
    EXPECT_EQ(-1, KESTShareEncryptionAction(KEST_SHARE_ENC_KEY_RENAME, &r));
    EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
    EXPECT_EQ("outside", harness::ReadFile("/usr/kest/etc/x"));
    // No key was ever stored in this test, so a key folder would mean that some action began its
    // work before it checked the name.
    EXPECT_FALSE(harness::Exists(kKeyDir));
    for (const std::string &tool : {kWrap, kUnwrap, kRewrap, kMount, kUmount}) EXPECT_TRUE(harness::FakeCalls(tool).empty());
}

TEST_F(EncFixture, PassPhrasesTheToolsWouldSplitAreRefused)
{
    // The tools read "content\nwrapping phrase\n": a second line would become
    // the wrapping phrase. Refused before any tool or plug-in runs.
    std::string full(64, 'p');  // fills the field without its NUL
    for (const std::string &phrase : Strings{"open\nsesame", "open\rsesame", "sesame\r", full}) {
        // The 0 is no action here: it selects the direct call of KeyVerify below, so that the
        // check is shown to hold without the dispatcher in front.
        for (int action : {KEST_SHARE_ENC_MOUNT, KEST_SHARE_ENC_KEY_STORE, KEST_SHARE_ENC_KEY_CHECK, 0}) {
            for (unsigned kind : {2u, 3u}) {
                KESTSHAREENCCTX c = Ctx("sec", kind);
                // size + 1 takes the NUL along where there is room. For the 64-character phrase
                // min(65, 64) copies 64 bytes, and the field is left without an end.
                std::memcpy(c.szPassphrase, phrase.data(), std::min(phrase.size() + 1, sizeof c.szPassphrase));
                ResetErr();
                EXPECT_EQ(-1, action != 0 ? KESTShareEncryptionAction(action, &c) : KeyVerify(&c))
                    << action << " " << phrase.size();
                EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet()) << action;
            }
        }
    }
    for (const std::string &tool : {kWrap, kUnwrap, kMount}) EXPECT_TRUE(harness::FakeCalls(tool).empty()) << tool;
    EXPECT_FALSE(harness::Exists(kKeyDir));

    // A key file's text with a CR (or a NUL) never becomes the context's pass phrase.
    ASSERT_EQ(0, system(("mkdir -p -m 700 " + kKeyDir).c_str()));
    // Made with the tool directly, because the library's own store refuses such a phrase, as the
    // loop above shows.
    MakeKey(kKeyDir + "/sec", "open\rsesame", Crypt("sec"));
    for (bool nul : {false, true}) {
        // The second round swaps the tool for one that prints a NUL inside the phrase. Read as a C
        // string it would pass for the shorter "open".
        if (nul) harness::InstallFake(kUnwrap, {0, "", "", "printf 'Passphrase:\\nopen\\000sesame\\n'"});
        KESTSHAREENCCTX k4 = Ctx("sec", 4);
        ResetErr();
        EXPECT_EQ(-1, KeyVerify(&k4)) << nul;
        EXPECT_EQ(ERR_ENCRYPTION_TOOL, KLIBCErrGet()) << nul;
        EXPECT_STREQ("", k4.szPassphrase) << nul;
        // The tool did run, so the refusal comes from reading its answer, not from an earlier
        // check. The count is 1 in both rounds because installing the fake again starts its record
        // afresh.
        EXPECT_EQ(1u, harness::FakeCalls(kUnwrap).size()) << nul;
    }
}

TEST_F(EncFixture, StoreAndVerifyBothKinds)
{
    // Kind 2 wraps the pass phrase (32 bytes), kind 3 its crypt text (64 bytes).
    Store(2, "open sesame");
    EXPECT_EQ(32, RegularSizeOf(kKeyDir + "/sec"));
    struct stat st{};
    ASSERT_EQ(0, stat(kKeyDir.c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 07777);
    ASSERT_EQ(0, stat((kKeyDir + "/sec").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    auto names = DirNames(kKeyDir);
    ASSERT_EQ(2u, names.size());  // key and first backup
    std::string backup;
    for (const std::string &n : names)
        if (n.rfind("sec@", 0) == 0) backup = n;
    ASSERT_FALSE(backup.empty());
    ASSERT_EQ(0, stat((kKeyDir + "/" + backup).c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_TRUE(harness::SyslogContains("first mount enc share[sec], backup key file[" + kKeyDir + "/" + backup + "]"));

    Strings stdins;
    auto calls = harness::FakeCalls(kWrap, &stdins);
    ASSERT_EQ(1u, calls.size());
    ASSERT_EQ(1u, calls[0].size());
    // The tool never gets the path of the real key: if it fails halfway, the key in place is
    // untouched.
    EXPECT_EQ(0u, calls[0][0].rfind(kKeyDir + "/@new.", 0));  // a new file, renamed after
    EXPECT_EQ("open sesame\n" + Crypt("sec") + "\n", stdins[0]);

    KESTSHAREENCCTX good = Ctx("sec", 2, "open sesame");
    EXPECT_EQ(0, KESTShareEncryptionAction(KEST_SHARE_ENC_KEY_CHECK, &good));
    KESTSHAREENCCTX bad = Ctx("sec", 2, "open sesamE");
    EXPECT_EQ(-1, KeyVerify(&bad));
    EXPECT_EQ(ERR_ENCRYPTION_TOOL, KLIBCErrGet());
    Strings unwrapIn;
    calls = harness::FakeCalls(kUnwrap, &unwrapIn);
    // One call for each check above; storing the key did not unwrap anything.
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(Strings{kKeyDir + "/sec"}, calls[0]);
    EXPECT_EQ(Crypt("sec"), unwrapIn[0]);  // no newline, no escapes

    // Kind 3 over it: the 32-byte backup of kind 2 is dropped.
    Store(3, "open sesame");
    EXPECT_EQ(64, RegularSizeOf(kKeyDir + "/sec"));
    // One name left means that storing kind 3 over an existing key also made no backup of its own
    // at this point.
    EXPECT_EQ(std::set<std::string>{"sec"}, DirNames(kKeyDir));
    KESTSHAREENCCTX k3 = Ctx("sec", 3, "open sesame");
    EXPECT_EQ(0, KeyVerify(&k3));
    // Kind 4 takes the pass phrase out of the key file.
    KESTSHAREENCCTX k4 = Ctx("sec", 4);
    EXPECT_EQ(0, KeyVerify(&k4));
    // What comes out is what was wrapped: for a key stored as kind 3 that is the crypt text, not
    // the phrase the user typed.
    EXPECT_EQ(Crypt("open sesame"), k4.szPassphrase);

    // No pass phrase on any command line or in the log.
    for (const std::string &tool : {kWrap, kUnwrap})
        for (const Strings &argv : harness::FakeCalls(tool))
            for (const std::string &a : argv) EXPECT_EQ(std::string::npos, a.find("sesame")) << a;
    for (const std::string &line : harness::SyslogLines()) EXPECT_EQ(std::string::npos, line.find("sesame")) << line;
}

TEST_F(EncFixture, KeyVerifyTable)
{
    // Each row sets up a key file and a backup in a given state, then checks the result, the error
    // code and what is left on disk. The backup's length must fit the kind asked for: 32 for kind
    // 2, 64 for kind 3.
    struct Row {
        unsigned kind;
        int key;     // -1 missing, else bytes (32/64 a good key, 48 damaged)
        int backup;  // 0 none, else bytes of a good backup
        int rc;
        unsigned code;
        bool restored;
        const char *why;
    } rows[] = {
        {2, -1, 0, -1, ERR_ENCRYPTION_NOT_FOUND, false, "no key, no backup: nothing to check against"},
        {3, -1, 0, -1, ERR_ENCRYPTION_NOT_FOUND, false, "likewise for kind 3"},
        {2, -1, 32, 0, ERR_NONE, true, "the backup of the kind comes back"},
        {2, -1, 64, -1, ERR_ENCRYPTION_NOT_FOUND, false, "a backup of the other kind does not"},
        {3, -1, 64, 0, ERR_NONE, true, "kind 3 takes a 64-byte backup"},
        {3, 48, 64, 0, ERR_NONE, true, "a damaged key is replaced by the backup"},
        {2, 48, 32, 0, ERR_NONE, true, "likewise for kind 2"},
        {3, 64, 32, 0, ERR_NONE, false, "a good key stays"},
        {2, 48, 0, -1, ERR_ENCRYPTION_TOOL, false, "damaged, no backup: the tool refuses"},
        {4, -1, 32, -1, ERR_ENCRYPTION_NOT_FOUND, false, "kind 4 never restores"},
    };
    const std::string wrap = Crypt("sec");
    for (const Row &r : rows) {
        // Every row starts from an empty key folder, or a key restored by one row would answer for
        // the next.
        system(("rm -rf " + kKeyDir + " && mkdir -p -m 700 " + kKeyDir).c_str());
        std::string good = r.kind == 3 ? Crypt("pw") : "pw";
        if (r.key == 32 || r.key == 64) MakeKey(kKeyDir + "/sec", r.key == 64 ? Crypt("pw") : "pw", wrap);
        if (r.key == 48) harness::WriteFile(kKeyDir + "/sec", std::string(48, 'z'), 0600);
        if (r.backup != 0) MakeKey(kKeyDir + "/sec@77", r.backup == 64 ? Crypt("pw") : "pw", wrap);
        std::string backupBytes = harness::ReadFile(kKeyDir + "/sec@77");
        KESTSHAREENCCTX c = Ctx("sec", r.kind, "pw");
        ResetErr();
        EXPECT_EQ(r.rc, KeyVerify(&c)) << r.why;
        // Also checked on success: a key that had to be restored first must not leave an error
        // code behind.
        EXPECT_EQ(r.code, KLIBCErrGet()) << r.why;
        if (r.restored) {
            // Together with the last check of the loop this shows that the restore copies: the key
            // equals the backup, and the backup is still there unchanged.
            EXPECT_EQ(backupBytes, harness::ReadFile(kKeyDir + "/sec")) << r.why;
        }
        if (r.key < 0 && !r.restored) {
            EXPECT_FALSE(harness::Exists(kKeyDir + "/sec")) << r.why;
        }
        EXPECT_EQ(backupBytes, harness::ReadFile(kKeyDir + "/sec@77")) << r.why;
    }
}

TEST_F(EncFixture, FailedWrapAndRewrapKeepKeys)
{
    Store(2, "pw");
    std::string backup;
    for (const std::string &n : DirNames(kKeyDir))
        if (n.find('@') != std::string::npos) backup = kKeyDir + "/" + n;
    const std::string key = harness::ReadFile(kKeyDir + "/sec"), bak = harness::ReadFile(backup);

    // The tool writes half a file, then fails.
    harness::InstallFake(kWrap, {1, "", "", "printf 'half' > \"$1\""});
    KESTSHAREENCCTX c = Ctx("sec", 3, "other");
    EXPECT_EQ(-1, KESTShareEncryptionAction(KEST_SHARE_ENC_KEY_STORE, &c));
    EXPECT_TRUE(harness::SyslogContains("wrap key failed."));
    harness::InstallFake(kRewrap, {1, "", "", "printf 'half' > \"$1\""});
    KESTSHARE t{};
    t.szName = const_cast<char *>("sec");
    // For a rename the record carries the old name and the context the new one, here from "sec" to
    // "new".
    KESTSHAREENCCTX r = Ctx("new", 2, "", &t);
    EXPECT_EQ(-1, KESTShareEncryptionAction(KEST_SHARE_ENC_KEY_RENAME, &r));
    EXPECT_TRUE(harness::SyslogContains("rewrap key failed."));
    EXPECT_EQ(key, harness::ReadFile(kKeyDir + "/sec"));
    EXPECT_EQ(bak, harness::ReadFile(backup));
    // The key and its backup only: neither half-written file stays, and no key named "new"
    // appears.
    EXPECT_EQ(2u, DirNames(kKeyDir).size());  // no leftovers
}

TEST_F(EncFixture, RenameMovesKeyAndBackup)
{
    Store(2, "pw");
    KESTSHARE t{};
    t.szName = const_cast<char *>("sec");
    KESTSHAREENCCTX same = Ctx("sec", 2, "", &t);
    EXPECT_EQ(0, KESTShareEncryptionAction(KEST_SHARE_ENC_KEY_RENAME, &same));
    // A rename to the same name succeeds without running the tool, so the key file is not
    // rewritten for nothing.
    EXPECT_TRUE(harness::FakeCalls(kRewrap).empty());

    KESTSHAREENCCTX r = Ctx("fresh", 2, "", &t);
    ASSERT_EQ(0, KESTShareEncryptionAction(KEST_SHARE_ENC_KEY_RENAME, &r));
    Strings stdins;
    // Two runs, one for the key and one for its backup, since both are wrapped under a phrase made
    // from the share's name.
    ASSERT_EQ(2u, harness::FakeCalls(kRewrap, &stdins).size());
    EXPECT_EQ(Crypt("sec") + "\n" + Crypt("fresh") + "\n", stdins[0]);
    auto names = DirNames(kKeyDir);
    ASSERT_EQ(2u, names.size());
    EXPECT_EQ(1u, names.count("fresh"));
    char found[512];
    EXPECT_EQ(0, EncKeyFileFind(kKeyDir.c_str(), "sec", found, sizeof found));
    ASSERT_EQ(1, EncKeyFileFind(kKeyDir.c_str(), "fresh", found, sizeof found));
    // Both now open with the new name's phrase.
    KESTSHAREENCCTX v = Ctx("fresh", 2, "pw");
    EXPECT_EQ(0, KeyVerify(&v));
    // With the key gone, the next check can only succeed by restoring the backup, which proves
    // that the backup too was wrapped again for the new name.
    unlink((kKeyDir + "/fresh").c_str());
    EXPECT_EQ(0, KeyVerify(&v));  // from the renamed backup
}

TEST_F(EncFixture, ExportKey)
{
    KESTSHAREENCCTX c = Ctx("sec", 5, "pw");
    // Nothing has been stored for export yet, so there is no file to send.
    EXPECT_EQ(-1, KESTShareEncryptionAction(KEST_SHARE_ENC_KEY_EXPORT, &c));
    EXPECT_EQ(ERR_NOT_EXIST, KLIBCErrGet());

    ASSERT_EQ(0, KESTShareEncryptionAction(KEST_SHARE_ENC_KEY_STORE, &c));
    const std::string file = SZD_SHARE_ENC_EXPORT "/sec";
    struct stat st{};
    ASSERT_EQ(0, stat(file.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    ASSERT_EQ(0, stat(SZD_SHARE_ENC_EXPORT, &st));
    EXPECT_EQ(0700u, st.st_mode & 07777);
    // Read before the export, because sending the file also deletes it.
    std::string bytes = harness::ReadFile(file);
    Strings stdins;
    harness::FakeCalls(kWrap, &stdins);
    // The second line is a fixed text here and not the crypt of the share's name, unlike the keys
    // in the key folder.
    EXPECT_EQ("pw\n$1$Hq4vRw8n\n", stdins.back());

    // Standard output is pointed at a temporary file for one call. This flush sends text already
    // buffered to the real output; the one after the call pushes the action's text into the file
    // before descriptor 1 is put back. Without either, text would end up on the wrong side.
    fflush(stdout);
    int saved = dup(1);
    FILE *cap = tmpfile();
    dup2(fileno(cap), 1);
    int rc = KESTShareEncryptionAction(KEST_SHARE_ENC_KEY_EXPORT, &c);
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    EXPECT_EQ(0, rc);
    // Descriptor 1 was a duplicate of this file's own and shared its offset, which now stands at
    // the end, so reading has to go back to the start.
    rewind(cap);
    std::string out;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, cap)) > 0) out.append(buf, n);
    fclose(cap);
    EXPECT_EQ("Content-Type:application/octet-stream\nContent-Disposition:inline; filename=\"sec.key\"\n\n" + bytes, out);
    EXPECT_FALSE(harness::Exists(file));

    // An imported key file opens the share's key with the pass phrase inside.
    Store(2, "pw");
    KESTSHAREENCCTX imp = Ctx("sec", 5);
    // Stored again because the export above removed the file; this copy serves as the upload.
    ASSERT_EQ(0, KESTShareEncryptionAction(KEST_SHARE_ENC_KEY_STORE, &c));
    std::snprintf(imp.szKeyFile, sizeof imp.szKeyFile, "%s", "/tmp/upload.key");
    ASSERT_EQ(0, system(("cp " + file + " /tmp/upload.key").c_str()));
    // Called for its side effect, the removal of the export file; its text goes to the real output
    // and its result is not checked.
    KESTShareEncryptionAction(KEST_SHARE_ENC_KEY_EXPORT, &c);
    imp.pShare = Record(KEST_SHARE_ST_ENCRYPTED | KEST_SHARE_ST_AUTODECRYPT);
    EXPECT_EQ(0, KeyVerify(&imp));
    // The context was made with an empty phrase, so "pw" can only have come from the uploaded
    // file, which the check also removes.
    EXPECT_STREQ("pw", imp.szPassphrase);
    EXPECT_FALSE(harness::Exists("/tmp/upload.key"));
}

// Lock and mount over (status & 3, action, record given or not).
TEST_F(EncFixture, LockMountStateTable)
{
    harness::WriteFile(SZF_SMB_CONF, "[sec]\npath = /volume1/sec\nencryption = show\n");
    struct Row {
        unsigned st;
        int action;
        bool given;
        bool ran;         // the tools of the action ran
        unsigned stAfter; // status & 3 afterwards
        bool mounted;
    } rows[] = {
        {3, 2, true, true, 2, true},   {3, 2, false, true, 2, true},  {2, 1, true, true, 3, false},
        {2, 1, false, true, 3, false}, {2, 2, true, false, 2, true}, {3, 1, true, false, 3, false},
        {0, 1, true, false, 0, false}, {0, 2, true, false, 0, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.st << " action " << r.action << " given " << r.given);
        // Must come before the rm: the folder is a mount point after some rows, and a mount point
        // cannot be removed.
        umount2("/volume1/sec", MNT_DETACH);
        system("rm -rf /volume1/sec /volume1/@sec@ /usr/kest/etc/.encrypt");
        Store(2, "pw");
        unlink(SZF_SHARE_DB);  // rebuilt from this row's smb.conf, even within the same second
        harness::WriteFile(SZF_SMB_CONF, std::string("[sec]\npath = /volume1/sec\n") +
                                             (r.st == 3 ? "encryption = show\n" : r.st == 2 ? "encryption = yes\n" : ""));
        sharetest::MakeDir("/volume1/@sec@");
        harness::WriteFile("/volume1/@sec@/data", "clear text");
        if (r.st == 2) {
            sharetest::MakeDir("/volume1/sec");
            // Stands in for an earlier mount: status 2 means encrypted with the clear view in
            // place, status 3 encrypted and locked.
            ASSERT_EQ(0, system("mount --bind /volume1/@sec@ /volume1/sec"));
        }
        harness::InstallFake(kMount, {0, "", "", "/bin/mount --bind \"$1\" \"$2\" || exit 32"});
        // The library calls the tool as "-fk <path>", so the folder is the second argument; the
        // mount fake above gets the lower folder first and the share's folder second.
        harness::InstallFake(kUmount, {0, "", "", kRealUmount + " \"$2\" || exit 32"});
        KESTSHARE *p = r.given ? Record(r.st, 24) : nullptr;
        KESTSHAREENCCTX c = Ctx("sec", 2, "pw", p);
        c.lenEncKey = 24;
        // 0 is expected in every row, also where there is nothing to do: mounting a mounted share,
        // locking a locked one, or either on a plain share.
        EXPECT_EQ(0, KESTShareEncryptionAction(r.action, &c)) << std::hex << KLIBCErrGet();
        const std::string &tool = r.action == 2 ? kMount : kUmount;
        EXPECT_EQ(r.ran ? 1u : 0u, harness::FakeCalls(tool).size());
        EXPECT_EQ(r.mounted, Mounted("/volume1/sec"));
        KESTSHARE *pStored = nullptr;
        ASSERT_EQ(0, KESTShareGet("sec", &pStored));
        if (r.given) {
            // With a record given, the change shows in that record alone and the stored status
            // stays at the row's start value. In row {3, 2, true} the store still says 3 while the
            // record says 2.
            EXPECT_EQ(r.st, pStored->status & 3); // the caller stores its own record
            EXPECT_EQ(r.stAfter, p->status & 3);
        } else {
            EXPECT_EQ(r.stAfter, pStored->status & 3); // stored through the share writer
        }
        KESTShareFree(pStored);
        if (r.mounted && r.ran) {
            EXPECT_EQ("clear text", harness::ReadFile("/volume1/sec/data"));
            Strings stdins;
            auto calls = harness::FakeCalls(kMount, &stdins);
            EXPECT_EQ((Strings{"/volume1/@sec@", "/volume1/sec", "-o",
                               "key=passphrase:passphrase_passwd_fd=0,ecryptfs_cipher=aes,ecryptfs_key_bytes=32,"
                               "ecryptfs_passthrough=n,no_sig_cache,ecryptfs_enable_filename_crypto"}),
                      calls[0]);
            // The options name descriptor 0 as the source of the phrase, so it goes in on standard
            // input, without a newline, and stays off the command line.
            EXPECT_EQ("pw", stdins[0]);
            if (r.given) {
                EXPECT_EQ(32, p->lenEncKey);  // 24 became 32
            }
        }
        if (r.action == 1 && r.ran) {
            EXPECT_EQ((Strings{"-fk", "/volume1/sec"}), harness::FakeCalls(kUmount)[0]);
            // The last keyctl call empties the user keyring, so that no key stays loaded once the
            // share is locked.
            EXPECT_EQ((Strings{"clear", "@u"}), harness::FakeCalls(kKeyctl).back());
            // The lock removes the empty mount point as well, which leaves only the lower folder
            // on the volume.
            EXPECT_FALSE(harness::Exists("/volume1/sec"));
        }
        KESTShareFree(rec);
        rec = nullptr;
    }
}

TEST_F(EncFixture, FailingToolsLeaveStateAlone)
{
    Store(2, "pw");
    sharetest::MakeDir("/volume1/@sec@");
    harness::WriteFile("/volume1/@sec@/data", "secret data");

    // A failed mount: still locked, the folder empty, no clear text under it.
    harness::InstallFake(kMount, {32, "", "", ""});
    KESTSHAREENCCTX m = Ctx("sec", 2, "pw", Record(3));
    EXPECT_EQ(-1, KESTShareEncryptionAction(KEST_SHARE_ENC_MOUNT, &m));
    EXPECT_TRUE(harness::SyslogContains("decrypt(sec) failed."));
    EXPECT_EQ(3u, m.pShare->status & 3);
    EXPECT_TRUE(DirNames("/volume1/sec").empty());
    EXPECT_FALSE(Mounted("/volume1/sec"));
    KESTShareFree(rec);
    rec = nullptr;
    // A wrong pass phrase never reaches the mount tool.
    KESTSHAREENCCTX w = Ctx("sec", 2, "wrong", Record(3));
    EXPECT_EQ(-1, KESTShareEncryptionAction(KEST_SHARE_ENC_MOUNT, &w));
    // Still the one call of the failed mount above: the wrong phrase was stopped at the key check.
    EXPECT_EQ(1u, harness::FakeCalls(kMount).size());
    KESTShareFree(rec);
    rec = nullptr;

    // A failed umount: still mounted, still unlocked, keys and data kept by delete.
    ASSERT_EQ(0, system("mount --bind /volume1/@sec@ /volume1/sec"));
    harness::InstallFake(kUmount, {32, "", "", ""});
    // Locking needs no pass phrase, so the context has an empty one.
    KESTSHAREENCCTX l = Ctx("sec", 2, "", Record(2));
    EXPECT_EQ(-1, KESTShareEncryptionAction(KEST_SHARE_ENC_LOCK, &l));
    EXPECT_TRUE(harness::SyslogContains("umount(/volume1/sec) failed."));
    EXPECT_EQ(2u, l.pShare->status & 3);
    EXPECT_TRUE(Mounted("/volume1/sec"));
    // The deletion has to unmount the share first. As that fails it stops there, before any key is
    // removed; without the keys the data could not be opened again.
    EXPECT_EQ(-1, KESTShareEncryptionAction(KEST_SHARE_ENC_KEY_DELETE, &l));
    EXPECT_EQ(2u, DirNames(kKeyDir).size());
    EXPECT_EQ("secret data", harness::ReadFile("/volume1/@sec@/data"));
}

TEST_F(EncFixture, DeleteKeyFiles)
{
    Store(2, "pw");
    sharetest::MakeDir("/volume1/@sec@");
    harness::WriteFile("/volume1/@sec@/data", "secret data");
    // A folder with content in the way: nothing is deleted.
    harness::WriteFile("/volume1/sec/other", "other data");
    KESTSHAREENCCTX d = Ctx("sec", 2, "", Record(3));
    EXPECT_EQ(-1, KESTShareEncryptionAction(KEST_SHARE_ENC_KEY_DELETE, &d));
    EXPECT_EQ(2u, DirNames(kKeyDir).size());
    EXPECT_EQ("secret data", harness::ReadFile("/volume1/@sec@/data"));
    EXPECT_EQ("other data", harness::ReadFile("/volume1/sec/other"));

    // An empty folder gives way: the data moves into the folder, the keys go.
    unlink("/volume1/sec/other");
    // A path already in the context is used as it stands, so what the first call may have left is
    // cleared and the lower folder is worked out again.
    d.szEncPath[0] = '\0';
    EXPECT_EQ(0, KESTShareEncryptionAction(KEST_SHARE_ENC_KEY_DELETE, &d)) << std::hex << KLIBCErrGet();
    EXPECT_TRUE(DirNames(kKeyDir).empty());
    // The order that matters to a user: the keys are gone only together with the data being
    // readable at the share's own path, and the lower folder does not stay behind.
    EXPECT_EQ("secret data", harness::ReadFile("/volume1/sec/data"));
    EXPECT_FALSE(harness::Exists("/volume1/@sec@"));
}
