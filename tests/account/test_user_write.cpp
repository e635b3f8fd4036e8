// User writes into the database, the dump into the five account files, and
// the user lookups.
#include <gtest/gtest.h>

#include <crypt.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <cstdlib>
#include <string>
#include <vector>

#include "../core/lock_child.h"
#include "harness.h"
#include "kest/err.h"
#include "kest/file_lock.h"
#include "kest/user.h"
#include "kestcore/bdb_pair.h"
#include "kestcore/log_user.h"
#include "user_fixture.h"
#include "win_fixture.h"

using namespace userfix;

namespace {

// Checks that user records put into the Berkeley DB trees come out correctly in passwd, shadow,
// kestuser.conf, smbpasswd and the application privilege file, and that lookups read the same
// records back. A test normally lays down the fixture files, opens the database through Db,
// changes records with KESTUserDBSet or KESTUserDBDelete, and calls KESTUserDBDump to carry the
// result into the files. That order matters, because a set that is not dumped is lost at the next
// rebuild, and a failed dump marks the database stale. Much of the code provokes failures halfway
// and then compares files or records with copies taken earlier. The clock value below fixes the
// dates expected in the dumped lines.
const long long kNow = 1800000000;  // day 20833

// Ties the database handle to a scope. Tests open a block around it when the trees must be closed
// before a lookup or another open. The handle can be null after a failed open, so most tests
// assert on db first.
struct Db {
    KESTUSERDB *db = nullptr;
    Db() { db = KESTUserDBOpen(); }
    ~Db() { KESTUserDBClose(db); }
};

// bob is the one account with a real password hash, SMB hashes, a mail address and an application
// privilege, so he shows whether all five files follow a change. root has no line in kestuser, and
// the golden test expects the dump to leave it out there too.
Files Fixture()
{
    Files f;
    f.passwd = "root:x:0:0:root:/root:/bin/ash\n"
               "admin:x:1024:100:System default user:/var/services/homes/admin:/bin/sh\n"
               "bob:x:1030:100:Bob:/var/services/homes/bob:/bin/sh\n";
    f.shadow = "root:*:10933:0:99999:7:::\nadmin:*:10933:0:99999:7:::\n";
    // crypt_r needs its work area zeroed before the first call. The fixed salt makes the hash
    // repeatable and lets the password change test recognise that salt again.
    struct crypt_data d = {};
    f.shadow += std::string("bob:") + crypt_r("old", "$1$saltsalt", &d) + ":10933:0:99999:7:::\n";
    f.kestuser = "#$_@UID__INDEX@_$1500$\n# record user misc, format \"user_name:user_privilege:user_mail\"\n"
                 "admin:0:\nbob:0:bob@example.com\n";
    f.smbpasswd = "bob:1030:" + std::string(32, 'A') + ":" + std::string(32, 'B') + ":[U          ]:LCT-5F000000:\n";
    f.apppriv = "bob:KEST.Photo\n";
    return f;
}

// Resets clock, configuration and account files to the known start. Shadow gets group 42 and mode
// 0640 on purpose: these differ from the 0600 used when no shadow exists, so a dump that failed to
// carry over owner or mode would show.
void Appliance()
{
    winfix::Clock(kNow);
    harness::WriteFile("/etc/kestinfo.conf", "codepage=\"enu\"\n");
    WriteFiles(Fixture());
    chown("/etc/shadow", 0, 42);
    chmod("/etc/shadow", 0640);
}

// A line counts only once its line feed is seen, so text after the last one is left out. A dump
// that forgot the final line feed would therefore come up one line short in the golden comparison.
std::vector<std::string> Lines(const std::string &path)
{
    std::vector<std::string> out;
    std::string text = harness::ReadFile(path), line;
    for (char c : text) {
        if (c == '\n') {
            out.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    return out;
}

// The colon is part of the prefix, so "u1" cannot match a user called "u10". The first match wins,
// and an empty string means no such line, which tests use to prove that a user is gone.
std::string LineOf(const std::string &path, const std::string &name)
{
    for (const std::string &l : Lines(path))
        if (l.rfind(name + ":", 0) == 0) return l;
    return "";
}

// Counts fields from 0: in "carol:HASH:20833", n = 1 moves at to 6, just past the first colon, and
// yields HASH. The line must hold at least n colons. For the last field find gives npos, and
// substr then clips the length to the end of the line.
std::string Field(const std::string &line, int n)
{
    size_t at = 0;
    for (int i = 0; i < n; ++i) at = line.find(':', at) + 1;
    return line.substr(at, line.find(':', at) - at);
}

// The buffer holds 32 hex digits and the terminating NUL.
std::string NtHex(const char *pw)
{
    char nt[33];
    UserSmbNTHashHex(pw, nt);
    return nt;
}

// Builds a user in group 100 with no home given; the dumps then show /var/services/homes/ plus the
// name. An expire of -1 means no expiry and is dumped as an empty shadow field, unlike 0, which is
// written out. The caller releases the result with KESTUserFree.
KESTUSER *Record(const char *name, const char *pw, uint32_t uid, const char *gecos = nullptr, const char *mail = nullptr,
                 int32_t expire = -1, int32_t disabled = 0)
{
    KESTUSER *u = nullptr;
    KESTUserAlloc(&u, name, pw, uid, 100, gecos, nullptr, "/bin/sh", expire, disabled, mail);
    return u;
}

// Covers the three kinds of leftovers a dump can have: new files not yet renamed, old files kept
// for putting back, and the commit marker. The privilege file's temporary name lacks the ".conf"
// that its kept copy has, so the paths are spelled out instead of derived.
bool NoTemporaries()
{
    for (const char *t : {"/etc/passwd.tmp", "/etc/shadow.tmp", "/etc/kestuser.conf.tmp",
                          "/usr/kest/etc/private/smbpasswd.tmp", "/etc/kestappprivilege.tmp", "/etc/passwd.dump-old",
                          "/etc/shadow.dump-old", "/etc/kestuser.conf.dump-old", "/usr/kest/etc/private/smbpasswd.dump-old",
                          "/etc/kestappprivilege.conf.dump-old", "/etc/kestuser.dump.commit"})
        if (harness::Exists(t)) return false;
    return true;
}

TEST(UserWrite, SetAndDumpGolden)
{
    Appliance();
    Db d;
    ASSERT_NE(nullptr, d.db);
    // A new user.
    KESTUSER *carol = Record("carol", "pw1", 1031, "Carol C", "c@example.com");
    // A null key of length 0 asks for a creation. An update passes the upper-case name of the
    // stored user and its length without the NUL, as in "BOB", 3 below.
    ASSERT_EQ(0, KESTUserDBSet(d.db, nullptr, 0, carol));
    KESTUserFree(carol);
    // bob's password kept (his stored hash given back), then disabled with an expiry of 0.
    KESTUSER *bob = nullptr;
    ASSERT_EQ(0, KESTUserDBGet(d.db, "BOB", &bob));
    // The hash is copied because bob is freed before the dumped shadow line is compared with it.
    const std::string bobHash = bob->szPasswd;
    bob->disabled = 1;
    bob->expire = 0;
    ASSERT_EQ(0, KESTUserDBSet(d.db, "BOB", 3, bob));
    KESTUserFree(bob);
    ASSERT_EQ(0, KESTUserDBDump(d.db));

    EXPECT_EQ((std::vector<std::string>{"root:x:0:0:root:/root:/bin/ash",
                                        "admin:x:1024:100:System default user:/var/services/homes/admin:/bin/sh",
                                        "bob:x:1030:100:Bob:/var/services/homes/bob:/bin/sh",
                                        "carol:x:1031:100:Carol C:/var/services/homes/carol:/bin/sh"}),
              Lines("/etc/passwd"));
    // Disabling shows as a minimum age of 100000, above the maximum of 99999, so the password hash
    // itself stays intact. The expiry of 0 appears as "0" and is not taken for an unset one. The
    // change day moves from 10933 to 20833 although the password was kept.
    EXPECT_EQ("bob:" + bobHash + ":20833:100000:99999:7::0:", LineOf("/etc/shadow", "bob"));
    std::string cs = LineOf("/etc/shadow", "carol");
    std::string carolHash = Field(cs, 1);
    struct crypt_data cd = {};
    // Hashing the password with the stored hash as the salt argument must give that same hash
    // back. This checks the result without knowing which salt was picked for a new user.
    EXPECT_EQ(carolHash, crypt_r("pw1", carolHash.c_str(), &cd));
    EXPECT_EQ("carol:" + carolHash + ":20833:0:99999:7:::", cs);
    EXPECT_EQ((std::vector<std::string>{"#$_@UID__INDEX@_$1500$",
                                        "# record user misc, format \"user_name:user_privilege:user_mail\"",
                                        "admin:0:", "bob:0:bob@example.com", "carol:0:c@example.com"}),
              Lines("/etc/kestuser.conf"));
    // A kept password keeps its SMB hashes; a new one gets fresh ones.
    EXPECT_EQ("bob:1030:" + std::string(32, 'A') + ":" + std::string(32, 'B') + ":[U          ]:LCT-6B49D200:",
              LineOf("/usr/kest/etc/private/smbpasswd", "bob"));
    EXPECT_EQ(NtHex("pw1"), Field(LineOf("/usr/kest/etc/private/smbpasswd", "carol"), 3));
    // The source line said "bob", the dumped one says "BOB": this file is written with the
    // upper-case key.
    EXPECT_EQ((std::vector<std::string>{"BOB:KEST.Photo"}), Lines("/etc/kestappprivilege.conf"));
    struct stat st;
    ASSERT_EQ(0, stat("/etc/shadow", &st));
    // Mode and group must be those Appliance gave the old shadow, since the dump replaces the file
    // with a new one and has to carry them over.
    EXPECT_EQ(0640u, st.st_mode & 07777);
    EXPECT_EQ(42u, st.st_gid);
    ASSERT_EQ(0, stat("/usr/kest/etc/private/smbpasswd", &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_TRUE(NoTemporaries());
}

// Renaming and changing the password in one set: the record is found under the old key "BOB",
// while the new name and password come from the record passed in. The uid stays 1030, and
// afterwards each of the five files must know only robert or show his line.
TEST(UserWrite, PasswordChangeAndRename)
{
    Appliance();
    Db d;
    ASSERT_NE(nullptr, d.db);
    KESTUSER *bob = nullptr;
    ASSERT_EQ(0, KESTUserDBGet(d.db, "BOB", &bob));
    // robert is built while bob is still allocated, because his mail is read from bob's record. No
    // home is passed, so the expected home follows the new name.
    KESTUSER *robert = Record("robert", "new", 1030, "Bob", bob->szMail);
    KESTUserFree(bob);
    ASSERT_EQ(0, KESTUserDBSet(d.db, "BOB", 3, robert));
    KESTUserFree(robert);
    ASSERT_EQ(0, KESTUserDBDump(d.db));
    EXPECT_EQ("", LineOf("/etc/passwd", "bob"));
    EXPECT_EQ("robert:x:1030:100:Bob:/var/services/homes/robert:/bin/sh", LineOf("/etc/passwd", "robert"));
    std::string hash = Field(LineOf("/etc/shadow", "robert"), 1);
    EXPECT_EQ(0u, hash.rfind("$1$saltsalt$", 0));  // same salt, new password
    struct crypt_data cd = {};
    EXPECT_EQ(hash, crypt_r("new", hash.c_str(), &cd));
    EXPECT_EQ(NtHex("new"), Field(LineOf("/usr/kest/etc/private/smbpasswd", "robert"), 3));
    // The application privilege was stored for bob and is not part of the record passed in, so the
    // set itself has to move it to the new key.
    EXPECT_EQ((std::vector<std::string>{"ROBERT:KEST.Photo"}), Lines("/etc/kestappprivilege.conf"));
    EXPECT_EQ("robert:0:bob@example.com", LineOf("/etc/kestuser.conf", "robert"));
}

// Fields that could break a line or column of the account files, or lead a home elsewhere, must be
// refused by KESTUserDBSet. KESTUserAlloc accepts them, so the set is where the check takes
// effect.
TEST(UserWrite, HostileFieldsRefused)
{
    Appliance();
    Db d;
    ASSERT_NE(nullptr, d.db);
    // Joins the raw bytes of all six trees, so that one comparison shows whether a refused set
    // left anything behind in one of them.
    auto dump = [] {
        std::string all;
        for (int i = 0; i < 6; ++i) all += harness::ReadFile(Tree(i));
        return all;
    };
    const std::string before = dump();
    // Each row spoils a single field, so the error names that field's check: a bad name gives
    // ERR_BAD_USER_NAME, the rest ERR_BAD_PARAMETERS. The bytes C2 80 to C2 9F are the UTF-8 form
    // of the C1 control characters. The literal before "2J" is split because the digit 2 would
    // otherwise be read as part of the hex escape.
    struct Row {
        const char *why;
        const char *name, *gecos, *home, *shell, *mail;
        uint32_t err;
    } rows[] = {
        {"gecos LF", "eve", "a\nb", nullptr, "/bin/sh", nullptr, ERR_BAD_PARAMETERS},
        {"gecos CR", "eve", "a\rb", nullptr, "/bin/sh", nullptr, ERR_BAD_PARAMETERS},
        {"home ':'", "eve", nullptr, "/x:y", "/bin/sh", nullptr, ERR_BAD_PARAMETERS},
        {"home LF", "eve", nullptr, "/x\ny", "/bin/sh", nullptr, ERR_BAD_PARAMETERS},
        {"shell ':'", "eve", nullptr, nullptr, "/bin/s:h", nullptr, ERR_BAD_PARAMETERS},
        {"mail LF", "eve", nullptr, nullptr, "/bin/sh", "m\nx", ERR_BAD_PARAMETERS},
        {"name ':'", "a:b", nullptr, nullptr, "/bin/sh", nullptr, ERR_BAD_USER_NAME},
        {"name C1", "e\xC2\x85ve", nullptr, nullptr, "/bin/sh", nullptr, ERR_BAD_USER_NAME},
        {"gecos C1", "eve", "a\xC2\x9B" "2J", nullptr, "/bin/sh", nullptr, ERR_BAD_PARAMETERS},
        {"mail C1", "eve", nullptr, nullptr, "/bin/sh", "m\xC2\x80@x", ERR_BAD_PARAMETERS},
        {"home relative", "eve", nullptr, "var/services/homes/eve", "/bin/sh", nullptr, ERR_BAD_PARAMETERS},
        {"home '..'", "eve", nullptr, "/var/services/homes/../../etc", "/bin/sh", nullptr, ERR_BAD_PARAMETERS},
        {"home '.'", "eve", nullptr, "/var/./services/homes/eve", "/bin/sh", nullptr, ERR_BAD_PARAMETERS},
        {"home ending in '..'", "eve", nullptr, "/var/..", "/bin/sh", nullptr, ERR_BAD_PARAMETERS},
    };
    for (const Row &r : rows) {
        KESTUSER *u = nullptr;
        ASSERT_EQ(0, KESTUserAlloc(&u, r.name, "pw", 1040, 100, r.gecos, r.home, r.shell, -1, 0, r.mail));
        EXPECT_EQ(-1, KESTUserDBSet(d.db, nullptr, 0, u)) << r.why;
        EXPECT_EQ(r.err, KLIBCErrGet()) << r.why;
        KESTUserFree(u);
        EXPECT_EQ(before, dump()) << r.why;
    }
    // ':' and ';' in a gecos, a non-control character above U+009F (no-break
    // space) and dots inside a home's parts survive the dump, a rebuild and a
    // lookup.
    KESTUSER *u = nullptr;
    ASSERT_EQ(0, KESTUserAlloc(&u, "eve", "pw", 1040, 100, "a:b;c\xC2\xA0", "/var/services/homes/.eve..",
                               "/bin/sh", -1, 0, nullptr));
    ASSERT_EQ(0, KESTUserDBSet(d.db, nullptr, 0, u));
    KESTUserFree(u);
    // The dump has to come before the rebuild, which reads the trees anew from the account files;
    // without it eve would be gone before the lookup.
    ASSERT_EQ(0, KESTUserDBDump(d.db));
    ASSERT_EQ(0, KESTUserDBRebuild());
    KESTUSER *back = nullptr;
    ASSERT_EQ(0, KESTUserGet("eve", &back));
    EXPECT_STREQ("a:b;c\xC2\xA0", back->szGecos);
    EXPECT_STREQ("/var/services/homes/.eve..", back->szHome);
    KESTUserFree(back);

    // A line break planted in a tree stops the dump before any file changes.
    Db d2;
    const std::string passwd = harness::ReadFile("/etc/passwd");
    // Writes straight into the tree to get past the checks in KESTUserDBSet. Both lengths count
    // the NUL: 3 + 1 for the key and 22 + 1 for the value, with the line feed counted as one
    // character.
    ASSERT_EQ(0, KLIBCBdbSet(d2.db->pPWDName, "EVE", 4, "eve:x:0:0::/:/bin/sh\nx", 23));
    EXPECT_EQ(-1, KESTUserDBDump(d2.db));
    EXPECT_EQ(ERR_BAD_FORMAT, KLIBCErrGet());
    EXPECT_EQ(passwd, harness::ReadFile("/etc/passwd"));
    EXPECT_TRUE(NoTemporaries());
    // The failed dump marked the database stale: it refuses to dump again.
    EXPECT_EQ(-1, KESTUserDBDump(d2.db));
    EXPECT_EQ(ERR_BAD_FORMAT, KLIBCErrGet());
}

// A set touches several trees, so a failure partway must leave the old user complete. The first
// two cases fail on a name clash, the last on a tree that refuses the write.
TEST(UserWrite, FailedSetsPutTheOldUserBack)
{
    Appliance();
    Db d;
    ASSERT_NE(nullptr, d.db);
    KESTUSER *u = Record("carol", "pw", 1031);
    ASSERT_EQ(0, KESTUserDBSet(d.db, nullptr, 0, u));
    KESTUserFree(u);
    // A rename onto an existing user.
    KESTUSER *bob = nullptr;
    // Keeps bob's own uid 1030, so the name carol is the only clash.
    u = Record("carol", "pw", 1030);
    EXPECT_EQ(-1, KESTUserDBSet(d.db, "BOB", 3, u));
    EXPECT_EQ(ERR_USER_EXISTS, KLIBCErrGet());
    KESTUserFree(u);
    ASSERT_EQ(0, KESTUserDBGet(d.db, "BOB", &bob));
    KESTUserFree(bob);
    bob = nullptr;
    // A creation of an existing user.
    u = Record("carol", "pw", 1032);
    // uid 1032 is unused, so this failure too can only come from the name.
    EXPECT_EQ(-1, KESTUserDBSet(d.db, nullptr, 0, u));
    EXPECT_EQ(ERR_USER_EXISTS, KLIBCErrGet());
    KESTUserFree(u);

    // A shadow tree that cannot be written: the set fails, bob reads back as before.
    KLIBCBdbClose(d.db->pPWDShadow);
    // The read-only handle takes the old one's place in the structure, so KESTUserDBClose closes
    // it along with the others. Only the shadow tree refuses writes; the remaining trees stay
    // writable and would show a half-done change.
    d.db->pPWDShadow = KLIBCBdbOpen(Tree(2).c_str(), O_RDONLY, 0);
    ASSERT_NE(nullptr, d.db->pPWDShadow);
    u = Record("bob", "changed", 1030, "New gecos");
    EXPECT_EQ(-1, KESTUserDBSet(d.db, "BOB", 3, u));
    KESTUserFree(u);
    ASSERT_EQ(0, KESTUserDBGet(d.db, "BOB", &bob));
    // The gecos and mail live in other trees than shadow. Reading back "Bob" and not "New gecos"
    // shows the user as he was before the failed set.
    EXPECT_STREQ("Bob", bob->szGecos);
    EXPECT_STREQ("bob@example.com", bob->szMail);
    KESTUserFree(bob);
    // Keys in the uid tree are the uid padded with zeros to 16 digits, and the value is the
    // upper-case name. The padding makes the byte order of the keys match the numeric order.
    EXPECT_EQ("BOB", Get(d.db->pPWDUID, "0000000000001030"));
    bool found = false;
    std::vector<std::string> apps;
    KLIBSZLIST *l = KLIBCListDBGet1(d.db->pPWDAppPriv, "bob", 0);
    // The answer is noted before the list is freed; the check follows only after that, so the list
    // is released in either case.
    found = l != nullptr;
    KLIBCSzListFree(l);
    EXPECT_TRUE(found);
}

TEST(UserWrite, DeleteAndReservedUids)
{
    Appliance();
    Files f = Fixture();
    // The uids sit on both sides of the rule: 1000 and admin's 1024 are reserved, 1022 is not, and
    // 1025 is reserved only while guest support is on. u1 and u2 share uid 1500 for the check on
    // duplicates.
    f.passwd += "sys:x:1000:100::/:/bin/sh\nnas:x:1022:100::/:/bin/sh\nguest:x:1025:100::/:/bin/sh\n"
                "u1:x:1500:100::/:/bin/sh\nu2:x:1500:100::/:/bin/sh\n";
    for (const char *n : {"sys", "nas", "guest", "u1", "u2"}) f.shadow += std::string(n) + ":*:1:0:99999:7:::\n";
    WriteFiles(f);
    struct Row {
        const char *key;
        bool guest;
        int result;
    } rows[] = {{"SYS", false, -1}, {"ADMIN", false, -1}, {"GUEST", true, -1}, {"NAS", false, 0}, {"GUEST", false, 0}};
    for (const Row &r : rows) {
        // Without the trees the next open has to build them from the files, so a user deleted for
        // one row is there again for the next.
        for (int i = 0; i < 6; ++i) unlink(Tree(i).c_str());
        harness::WriteFile("/etc.defaults/kestinfo.conf", r.guest ? "guestsupport=\"yes\"\n" : "guestsupport=\"no\"\n");
        // The guest setting is cached in the process. Without this reset a row would still see the
        // answer of the row before it.
        KESTUserGuestSupportCacheReset();
        Db d;
        ASSERT_NE(nullptr, d.db);
        EXPECT_EQ(r.result, KESTUserDBDelete(d.db, r.key)) << r.key << r.guest;
        if (r.result < 0) {
            EXPECT_EQ(ERR_USER_RESERVED, KLIBCErrGet()) << r.key;
        }
    }
    // uid 1000 updated under its name keeps its uid record; renamed it fails.
    Db d;
    KESTUSER *u = Record("sys", "pw", 1000, "changed");
    // The protection of uid 1000 concerns the name it belongs to: a change of password and gecos
    // passes, while the rename to sys2 below is refused.
    EXPECT_EQ(0, KESTUserDBSet(d.db, "SYS", 3, u));
    KESTUserFree(u);
    EXPECT_EQ("SYS", Get(d.db->pPWDUID, "0000000000001000"));
    u = Record("sys2", "pw", 1000);
    EXPECT_EQ(-1, KESTUserDBSet(d.db, "SYS", 3, u));
    KESTUserFree(u);
    // Of two users of one uid, deleting one keeps the other.
    EXPECT_EQ(0, KESTUserDBDelete(d.db, "U1"));
    ASSERT_EQ(0, KESTUserDBDump(d.db));
    EXPECT_NE("", LineOf("/etc/passwd", "u2"));
    EXPECT_EQ("", LineOf("/etc/passwd", "u1"));
    KESTUSER *by = nullptr;
    ASSERT_EQ(0, KESTUserGetByUid(1500, &by));
    EXPECT_STREQ("u2", by->szName);
    KESTUserFree(by);
    EXPECT_EQ(-1, KESTUserDBDelete(d.db, "DOM\\X"));
    EXPECT_EQ(-1, KESTUserDBDelete(d.db, "NOBODY"));
    // Refers to the NOBODY call just above; for the domain name only the failure itself is
    // checked.
    EXPECT_EQ(ERR_USER_NOT_FOUND, KLIBCErrGet());
}

// Walks the search for a free uid through its range of 1025 to 5120, once without and once with
// guest support, which withholds 1025.
TEST(UserWrite, FreeUid)
{
    Appliance();
    for (bool guest : {false, true}) {
        harness::WriteFile("/etc.defaults/kestinfo.conf", guest ? "guestsupport=\"yes\"\n" : "guestsupport=\"no\"\n");
        KESTUserGuestSupportCacheReset();
        Db d;
        // 5120 is the top of the range, so the search has to wrap round to the bottom and returns
        // 1025, or 1026 when 1025 belongs to the guest.
        uint32_t cur = 5120, uid = 0;
        // This key is stored without a NUL, 12 characters and length 12. The uid keys do count
        // theirs, 16 digits and length 17. The value is the plain 4-byte integer.
        ASSERT_EQ(0, KLIBCBdbSet(d.db->pPWDUID, "#CURRENT_UID", 12, &cur, 4));
        ASSERT_EQ(0, KESTUserGetFreeUid(d.db, &uid));
        EXPECT_EQ(guest ? 1026u : 1025u, uid);
        cur = 1029;  // 1030 is bob's
        // The search starts after 1029, finds 1030 taken and moves on to 1031.
        ASSERT_EQ(0, KLIBCBdbSet(d.db->pPWDUID, "#CURRENT_UID", 12, &cur, 4));
        ASSERT_EQ(0, KESTUserGetFreeUid(d.db, &uid));
        EXPECT_EQ(1031u, uid);
        // No record: after the last key.
        ASSERT_EQ(0, KLIBCBdbDelete(d.db->pPWDUID, "#CURRENT_UID", 12));
        ASSERT_EQ(0, KESTUserGetFreeUid(d.db, &uid));
        EXPECT_EQ(1031u, uid);
        // Letters sort after digits, so "zzz" becomes the last key. With no current uid recorded,
        // the search starts from the last key, which is no number here, and must fail instead of
        // inventing a uid.
        ASSERT_EQ(0, KLIBCBdbSet(d.db->pPWDUID, "zzz", 4, "X", 2));
        EXPECT_EQ(-1, KESTUserGetFreeUid(d.db, &uid));
        EXPECT_EQ(ERR_BAD_FORMAT, KLIBCErrGet());
        ASSERT_EQ(0, KLIBCBdbDelete(d.db->pPWDUID, "zzz", 4));
        // Every uid taken.
        for (uint32_t i = 1025; i <= 5120; ++i) {
            char k[17];
            std::snprintf(k, sizeof k, "%016u", i);
            ASSERT_EQ(0, KLIBCBdbSet(d.db->pPWDUID, k, 17, "X", 2));
        }
        EXPECT_EQ(-1, KESTUserGetFreeUid(d.db, &uid));
        EXPECT_EQ(ERR_NO_FREE_UID, KLIBCErrGet());
        for (int i = 0; i < 6; ++i) unlink(Tree(i).c_str());
    }
}

// Four ways in which the surroundings can upset a dump: a link or a folder where a temporary file
// belongs, an open umask with no old shadow, and a lock the caller holds only shared.
TEST(UserWrite, DumpSafety)
{
    Appliance();
    harness::WriteFile("/tmp/target", "keep\n");
    {
        Db d;
        // The dump must replace the link and not write through it: the dump succeeds and the
        // target keeps its text.
        ASSERT_EQ(0, symlink("/tmp/target", "/etc/shadow.tmp"));
        EXPECT_EQ(0, KESTUserDBDump(d.db));
        EXPECT_EQ("keep\n", harness::ReadFile("/tmp/target"));
        EXPECT_TRUE(NoTemporaries());
    }
    {
        Db d;
        const std::string passwd = harness::ReadFile("/etc/passwd"), shadow = harness::ReadFile("/etc/shadow");
        // A folder cannot be opened as the temporary file, so the dump has to stop before any
        // account file is replaced.
        ASSERT_EQ(0, mkdir("/etc/passwd.tmp", 0700));
        EXPECT_EQ(-1, KESTUserDBDump(d.db));
        EXPECT_EQ(ERR_OPEN_FAILED, KLIBCErrGet());
        EXPECT_EQ(passwd, harness::ReadFile("/etc/passwd"));
        EXPECT_EQ(shadow, harness::ReadFile("/etc/shadow"));
        rmdir("/etc/passwd.tmp");
    }
    // umask 0, shadow missing: nothing group- or other-writable, shadow 0600.
    umask(0);
    for (int i = 0; i < 6; ++i) unlink(Tree(i).c_str());
    Appliance();
    {
        Db d;
        // Removed only after the database is open, so the trees still hold the shadow records, but
        // there is no old file whose mode could be copied.
        unlink("/etc/shadow");
        ASSERT_EQ(0, KESTUserDBDump(d.db));
        struct stat st;
        ASSERT_EQ(0, stat("/etc/shadow", &st));
        EXPECT_EQ(0600u, st.st_mode & 07777);
        ASSERT_EQ(0, stat("/etc/passwd", &st));
        EXPECT_EQ(0u, st.st_mode & 022);
    }
    // A caller holding pw only shared.
    {
        Db d;
        // The dump cannot get the lock it needs while this shared one is held, and must report
        // that without writing.
        ASSERT_EQ(0, KLIBCFileLock(0x15, 5));
        const std::string passwd = harness::ReadFile("/etc/passwd");
        EXPECT_EQ(-1, KESTUserDBDump(d.db));
        EXPECT_EQ(ERR_LOCK_FAILED, KLIBCErrGet());
        KLIBCFileUnlock(0x10);
        EXPECT_EQ(passwd, harness::ReadFile("/etc/passwd"));
    }
}

TEST(UserWrite, DumpOnAFullDisk)
{
    Appliance();
    Db d;
    ASSERT_NE(nullptr, d.db);
    // A tiny file system under smbpasswd: its temporary file cannot be written.
    const std::string smb = harness::ReadFile("/usr/kest/etc/private/smbpasswd");
    harness::MountTmpfs("tmpfs", "/usr/kest/etc/private", 16);
    harness::WriteFile("/usr/kest/etc/private/smbpasswd", smb, 0600);
    harness::WriteFile("/usr/kest/etc/private/filler", std::string(8192, 'f'));
    // Each user adds an smbpasswd line of at least 105 bytes, so 400 of them need some 42 kB, on
    // top of the filler. The new file cannot fit, while the other four lie on a different file
    // system and have room.
    for (int i = 0; i < 400; ++i) {
        KESTUSER *u = Record(("user" + std::to_string(i)).c_str(), "pw", 2000 + i);
        ASSERT_EQ(0, KESTUserDBSet(d.db, nullptr, 0, u));
        KESTUserFree(u);
    }
    const std::string passwd = harness::ReadFile("/etc/passwd");
    EXPECT_EQ(-1, KESTUserDBDump(d.db));
    EXPECT_EQ(ERR_NO_SPACE, KLIBCErrGet());
    EXPECT_EQ(passwd, harness::ReadFile("/etc/passwd"));
    EXPECT_EQ(smb, harness::ReadFile("/usr/kest/etc/private/smbpasswd"));
    EXPECT_TRUE(NoTemporaries());
    // Marked stale: no later dump writes from it, the next open rebuilds.
    EXPECT_EQ(-1, KESTUserDBDump(d.db));
    EXPECT_EQ(ERR_BAD_FORMAT, KLIBCErrGet());
}

// Makes the dump fail while it moves the finished files into place, once for each of the five
// targets, to check that replaced files are put back.
TEST(UserWrite, RenameFailurePoints)
{
    // Each target in turn a non-empty folder: the files renamed before it are
    // put back, so all five stay old.
    const int order[5] = {4, 3, 1, 0, 2};
    const char *targets[5] = {"/etc/passwd", "/etc/shadow", "/etc/kestuser.conf", "/usr/kest/etc/private/smbpasswd",
                              "/etc/kestappprivilege.conf"};
    for (int k = 0; k < 5; ++k) {
        for (int i = 0; i < 6; ++i) unlink(Tree(i).c_str());
        Appliance();
        std::vector<std::string> before;
        for (const char *t : targets) before.push_back(harness::ReadFile(t));
        Db d;
        ASSERT_NE(nullptr, d.db);
        KESTUSER *u = Record("carol", "pw", 1031);
        // The new user makes the dumped files differ from the old ones; without a change, a file
        // that was not put back would go unnoticed.
        ASSERT_EQ(0, KESTUserDBSet(d.db, nullptr, 0, u));
        KESTUserFree(u);
        const char *blocked = targets[order[k]];
        unlink(blocked);
        // A regular file cannot be renamed over a folder, and the file placed inside keeps the
        // folder from being removed as an empty one. This happens after the open, so the trees
        // were built from intact files.
        ASSERT_EQ(0, mkdir(blocked, 0755));
        harness::WriteFile(std::string(blocked) + "/x", "x");
        EXPECT_EQ(-1, KESTUserDBDump(d.db)) << blocked;
        EXPECT_EQ(ERR_RENAME_FAILED, KLIBCErrGet()) << blocked;
        const std::string tmp = order[k] == 4 ? "/etc/kestappprivilege.tmp" : std::string(blocked) + ".tmp";
        EXPECT_TRUE(harness::SyslogContains("rename " + tmp + " file failed!")) << blocked;
        for (int j = 0; j < 5; ++j) {
            // The blocked target is a folder in this round and has no old text to compare.
            if (j == k) continue;
            const char *t = targets[order[j]];
            EXPECT_EQ(before[order[j]], harness::ReadFile(t)) << blocked << " then " << t;
        }
        EXPECT_TRUE(NoTemporaries()) << blocked;
        // Clears the folder away so that Appliance can write a regular file there in the next
        // round.
        std::filesystem::remove_all(blocked);
    }
}

TEST(UserLookup, Table)
{
    Appliance();
    Files f = Fixture();
    f.passwd += "DOM\\bob:x:70001:70000:Domain Bob:/home/dom:/bin/sh\nmiscbad:x:1040:100::/:/bin/sh\n"
                "dis:x:1041:100::/:/bin/sh\n";
    // dis has a minimum age of 100000 above the maximum of 99999, which the lookup must read as
    // disabled, the reverse of what the dump writes for a disabled user.
    f.shadow += "DOM\\bob:!:0:0:99999:7:::\nmiscbad:*:1:0:99999:7:::\ndis:*:1:100000:99999:7:::\n";
    // A second line for admin: the checks below expect the empty mail and privilege 0 of the first
    // one, so a later duplicate must not win.
    f.kestuser += "admin:3:admin@example.com\n";
    WriteFiles(f);
    {
        Db d;  // a misc record without ':' (the build skips such lines)
        ASSERT_EQ(0, KLIBCBdbSet(d.db->pPWDKestser, "MISCBAD", 8, "miscbad", 8));
    }
    KESTUSER *u = nullptr;
    ASSERT_EQ(0, KESTUserGet("bob", &u));
    EXPECT_STREQ("bob@example.com", u->szMail);
    EXPECT_EQ(0, u->disabled);
    // bob's expiry field in shadow is empty, which reads as -1 and not as day 0.
    EXPECT_EQ(-1, u->expire);
    ASSERT_EQ(0, KESTUserGet("dis", &u));
    EXPECT_EQ(1, u->disabled);
    ASSERT_EQ(0, KESTUserGet("admin", &u));
    EXPECT_STREQ("", u->szMail);
    EXPECT_EQ(0, u->privilege);
    EXPECT_EQ(-1, KESTUserGet("miscbad", &u));
    EXPECT_EQ(ERR_BAD_FORMAT, KLIBCErrGet());
    EXPECT_EQ(-1, KESTUserGet("nobody", &u));
    EXPECT_EQ(ERR_USER_NOT_FOUND, KLIBCErrGet());
    // A domain user through the name service (files backend on the sandbox /etc).
    ASSERT_EQ(0, KESTUserGet("DOM\\bob", &u));
    EXPECT_EQ(70001u, u->uid);
    EXPECT_STREQ("Domain Bob", u->szGecos);
    uint32_t uid = 0, gid = 0;
    EXPECT_EQ(0, KESTUserGetUGID("DOM\\bob", &uid, &gid));
    EXPECT_EQ(70000u, gid);
    EXPECT_EQ(-1, KESTUserGetUGID("DOM\\nobody", &uid, nullptr));
    KESTUserFree(u);
    char lm[33], nt[33];
    EXPECT_EQ(0, KESTUserSmbHashGet("bob", lm, 33, nt, 33));
    EXPECT_EQ(std::string(32, 'A'), lm);
    // One byte short: 32 digits need 33 bytes, and the call refuses the smaller buffer instead of
    // cutting the hash.
    EXPECT_EQ(-1, KESTUserSmbHashGet("bob", lm, 32, nt, 33));
    EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());

    // Expiry through the lookup.
    harness::WriteFile("/etc/TZ", "UTC0\n");
    EXPECT_EQ(-1, KESTUserIsExpired(nullptr));
    EXPECT_EQ(-1, KESTUserIsExpired("nobody"));
    EXPECT_EQ(0, KESTUserIsExpired("bob"));
    {
        Db d;  // written and closed before the lookup opens the trees
        KESTUSER *b = nullptr;
        ASSERT_EQ(0, KESTUserDBGet(d.db, "BOB", &b));
        // Day 100 lies long before the test's day 20833, so the account counts as expired.
        b->expire = 100;
        ASSERT_EQ(0, KESTUserDBSet(d.db, "BOB", 3, b));
        KESTUserFree(b);
        ASSERT_EQ(0, KESTUserDBDump(d.db));  // a write without its dump is rebuilt away
    }
    EXPECT_EQ(1, KESTUserIsExpired("bob"));
}

// The database is opened and closed once beforehand, so the trees already exist and the lookup
// fails on the lock held by the other process, not on a missing database.
TEST(UserLookup, LockHeldElsewhere)
{
    Appliance();
    { Db d; }
    lock_child::Holder holder(0x16);
    ASSERT_TRUE(holder.ok());
    KESTUSER *u = nullptr;
    EXPECT_EQ(-1, KESTUserGet("bob", &u));
    EXPECT_EQ(ERR_LOCK_FAILED, KLIBCErrGet());
}

}  // namespace

namespace {

// Makes the trees disagree with the files, to see which source answers for a uid: 1600 exists only
// in the trees, while uid 0 must still give root although its record says BOB.
TEST(UserEventLog, NamesThroughTheDatabase)
{
    Appliance();
    {
        Db d;
        ASSERT_NE(nullptr, d.db);
        KESTUSER *u = Record("dbonly", "pw", 1600);
        ASSERT_EQ(0, KESTUserDBSet(d.db, nullptr, 0, u));
        KESTUserFree(u);
        // uid 0's record names another user in the database.
        ASSERT_EQ(0, kbdb::DeletePair(d.db->pPWDUID, "0000000000000000", 17, "ROOT", 5));
        ASSERT_EQ(0, KLIBCBdbSet(d.db->pPWDUID, "0000000000000000", 17, "BOB", 4));
        // The trees taken as current, though the files never got them.
        ASSERT_EQ(0, UserDbConfSyncTimeSet(d.db));
    }
    char name[64];
    EXPECT_TRUE(klog::EventUserName(1600, name, sizeof name));
    EXPECT_STREQ("dbonly", name);
    EXPECT_TRUE(klog::EventUserName(0, name, sizeof name));
    EXPECT_STREQ("root", name);
    EXPECT_FALSE(klog::EventUserName(4242, name, sizeof name));
    EXPECT_STREQ("", name);
}

}  // namespace
