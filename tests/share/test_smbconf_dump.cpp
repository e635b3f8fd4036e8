// smb.conf written whole from the share database: the exact section format,
// the order of sections, the rewrite's safety, and testparm reading the result.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fcntl.h>
#include <set>
#include <sys/wait.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "share_helpers.h"
#include "kest/bdb.h"
#include "kest/err.h"
#include "kest/share.h"
#include "kest/szlist.h"

using namespace sharetest;

namespace {

// Closes the store when the scope ends, so a test that an ASSERT leaves early still releases it. A
// copy would hold the same pointer and close it twice, so pass it by address, as OpenStore takes
// it.
struct Db {
    KESTSHAREDB *p = nullptr;
    ~Db()
    {
        if (p) KESTShareDBClose(p);
    }
};

// The share record's text fields are plain char *, so literals need the const cast. Nothing may
// write through the result.
char *S(const char *sz) { return const_cast<char *>(sz); }

// A store holding only what this smb.conf text builds.
void OpenStore(Db *db, const std::string &conf = "")
{
    // The text has to be on disk before the open, which fills the new store from it. The old
    // database is removed so that no records of an earlier store remain, and 1 is the result
    // expected in that case.
    harness::WriteFile(SZF_SMB_CONF, conf);
    unlink("/tmp/dump.db");
    ASSERT_EQ(1, KESTShareDBOpen(&db->p, "/tmp/dump.db"));
}

// A read-only, browseable, unencrypted share with no lists, comment or flags: the record whose
// section is Lines{} unchanged. The text is borrowed, not copied, so name and path must live until
// the record has been stored.
KESTSHARE Share(const char *name, const char *path = "/volume1/s")
{
    KESTSHARE t{};
    t.szName = S(name);
    t.szPath = S(path);
    t.fType = KEST_SHARE_FTYPE_RO;
    t.fBrowseable = 1;
    t.lenEncKey = 32;
    return t;
}

// A section as the dump writes it; the middle parts given by each case.
struct Lines {
    // Holds whole lines, not just a value, because status 0x8 puts a "forbidden" line in front of
    // "invalid users".
    std::string deny = "\tinvalid users=nobody,nobody\n";
    std::string valid = "nobody,nobody";
    std::string comment;
    std::string guest = "yes";
    // Also whole lines: an encrypted share adds its encryption, autodecrypt and lenEncKey lines
    // right after browseable.
    std::string seven = "\tbrowseable=yes\n";
    std::string flags = "nnnnnnnnn"; // rows 8 to 16
    std::string read = "nobody,nobody";
    std::string write = "nobody,nobody";
    std::string writeable = "no";
};

// Builds the expected text on its own, without calling the dump, so a changed key, tab or row
// order shows up as a difference. The l.flags string needs at least nine characters, one for each
// entry of kRows.
std::string Section(const std::string &name, const std::string &path, const Lines &l)
{
    // The order is part of the format: flags[i] belongs to kRows[i], so "nnnnnnnyn" turns on index
    // 7, "ftp disable modify".
    static const char *const kRows[] = {"fileindex",       "mediaindex",       "edit kestacl",
                                        "enable recycle bin", "recycle bin admin only", "hide unreadable",
                                        "ftp disable list", "ftp disable modify", "ftp disable download"};
    // The comment goes between quotes without any escaping, so a quote inside it comes out as it
    // is.
    std::string s = "[" + name + "]\n" + l.deny + "\tvalid users=" + l.valid + "\n\tcomment=\"" + l.comment +
                    "\"\n\tpath=" + path + "\n\tguest ok=" + l.guest + "\n" + l.seven;
    for (int i = 0; i < 9; ++i) s += std::string("\t") + kRows[i] + "=" + (l.flags[i] == 'y' ? "yes" : "no") + "\n";
    return s + "\tread list=" + l.read + "\n\twrite list=" + l.write + "\n\twriteable=" + l.writeable + "\n";
}

// testparm's exit status and its output on the file.
int Testparm(const std::string &path, std::string *out)
{
    // Only standard output is captured. Standard error is dropped, so messages printed there can't
    // end up in the text the tests search.
    FILE *p = popen(("testparm -s " + path + " 2>/dev/null").c_str(), "r");
    if (p == nullptr) return -1;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
    // pclose gives a wait status, not an exit code, so it has to be unpacked. A testparm ended by
    // a signal gives -1, which can't be mistaken for exit status 0.
    int st = pclose(p);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

} // namespace

TEST(ShareDBDump, SectionsByteForByte)
{
    struct Case {
        const char *what;
        KESTSHARE t;
        Lines want;
    };
    // Takes the record by value and returns the changed copy, so a table row can alter a few
    // fields of Share("a") in one expression.
    auto with = [](KESTSHARE t, auto fn) {
        fn(t);
        return t;
    };
    auto lines = [](auto fn) {
        Lines l;
        fn(l);
        return l;
    };
    // Status bit 0x2 means encrypted, 0x1 locked and 0x4 autodecrypt. For an encrypted share,
    // browseable and encryption together carry two facts: locked gives no/show when visible and
    // no/no when hidden, mounted gives yes/yes when visible and no/hide when hidden. A locked
    // share is thus never written as browseable, yet its own visibility setting can still be read
    // back.
    std::vector<Case> cases = {
        {"empty lists give nobody,nobody", Share("a"), Lines{}},
        {"fType 3: guest ok and writeable", with(Share("a"), [](KESTSHARE &t) { t.fType = 3; }),
         lines([](Lines &l) { l.writeable = "yes"; })},
        {"fType 5: no access wins", with(Share("a"), [](KESTSHARE &t) { t.fType = 5; }),
         lines([](Lines &l) { l.guest = "no"; })},
        {"encrypted, locked, visible", with(Share("a"), [](KESTSHARE &t) { t.status = 0x3; }),
         lines([](Lines &l) { l.seven = "\tbrowseable=no\n\tencryption=show\n\tlenEncKey=32\n"; })},
        {"encrypted, locked, hidden",
         with(Share("a"),
              [](KESTSHARE &t) {
                  t.status = 0x3;
                  t.fBrowseable = 0;
              }),
         lines([](Lines &l) { l.seven = "\tbrowseable=no\n\tencryption=no\n\tlenEncKey=32\n"; })},
        {"encrypted, mounted, visible", with(Share("a"), [](KESTSHARE &t) { t.status = 0x2; }),
         lines([](Lines &l) { l.seven = "\tbrowseable=yes\n\tencryption=yes\n\tlenEncKey=32\n"; })},
        {"encrypted, mounted, hidden",
         with(Share("a"),
              [](KESTSHARE &t) {
                  t.status = 0x2;
                  t.fBrowseable = 0;
              }),
         lines([](Lines &l) { l.seven = "\tbrowseable=no\n\tencryption=hide\n\tlenEncKey=32\n"; })},
        {"autodecrypt and a 16-byte key",
         with(Share("a"),
              [](KESTSHARE &t) {
                  // 0x6 is encrypted (0x2) plus autodecrypt (0x4) without the locked bit, so the
                  // autodecrypt line appears between encryption and lenEncKey.
                  t.status = 0x6;
                  t.lenEncKey = 16;
              }),
         lines([](Lines &l) { l.seven = "\tbrowseable=yes\n\tencryption=yes\n\tautodecrypt=yes\n\tlenEncKey=16\n"; })},
        {"lenEncKey 24 is written 32",
         with(Share("a"),
              [](KESTSHARE &t) {
                  // A length of 16 is written as it is, while 24 comes out as 32.
                  t.status = 0x2;
                  t.lenEncKey = 24;
              }),
         lines([](Lines &l) { l.seven = "\tbrowseable=yes\n\tencryption=yes\n\tlenEncKey=32\n"; })},
        {"autodecrypt alone is not written unencrypted", with(Share("a"), [](KESTSHARE &t) { t.status = 0x4; }),
         Lines{}},
        {"status 0x8: the deny list in forbidden",
         with(Share("a"),
              [](KESTSHARE &t) {
                  // With 0x8 the stored deny list moves to "forbidden", and "invalid users" names
                  // @users instead. Without the bit, as in the next case, the deny list stays in
                  // "invalid users" and no "forbidden" line is written.
                  t.status = 0x8;
                  t.szDenyList = S("bob,@guests");
              }),
         lines([](Lines &l) {
             l.deny = "\tforbidden=nobody,bob,@guests,nobody\n\tinvalid users=nobody,@users,nobody\n";
         })},
        {"deny list without 0x8", with(Share("a"), [](KESTSHARE &t) { t.szDenyList = S("bob"); }),
         lines([](Lines &l) { l.deny = "\tinvalid users=nobody,bob,nobody\n"; })},
        {"read list ,,a,,a, kept; valid users a", with(Share("a"), [](KESTSHARE &t) { t.szROList = S(",,a,,a,"); }),
         lines([](Lines &l) {
             // The two lists are treated differently. The read list is framed as stored: "nobody,"
             // then ",,a,,a," then ",nobody" keeps each comma. Valid users is cleaned first, so
             // empty items and the second "a" are gone.
             l.valid = "nobody,a,nobody";
             l.read = "nobody,,,a,,a,,nobody";
         })},
        {"write list alone", with(Share("a"), [](KESTSHARE &t) { t.szRWList = S("w"); }),
         lines([](Lines &l) {
             l.valid = "nobody,w,nobody";
             l.write = "nobody,w,nobody";
         })},
        {"every flag row on; the service bit is not written",
         with(Share("a"),
              [](KESTSHARE &t) {
                  // 0x7F0 sets seven status bits, but only the first six rows come from status;
                  // the bit left over is the service bit. The last three rows come from
                  // ftpDisable, where 7 sets all three of its bits.
                  t.status = 0x7F0;
                  t.ftpDisable = 7;
              }),
         lines([](Lines &l) { l.flags = "yyyyyyyyy"; })},
        {"one ftp bit", with(Share("a"), [](KESTSHARE &t) { t.ftpDisable = 2; }),
         lines([](Lines &l) { l.flags = "nnnnnnnyn"; })},
        {"a quote in the comment is written as stored",
         with(Share("a"), [](KESTSHARE &t) { t.szComment = S("say \"hi\""); }),
         lines([](Lines &l) { l.comment = "say \"hi\""; })},
    };
    // Each case opens a new store from an empty smb.conf, so the file after the dump must be
    // exactly one section, with nothing before or after it.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Db db;
        OpenStore(&db);
        ASSERT_EQ(0, KESTShareDBSet(db.p, nullptr, &c.t));
        ASSERT_EQ(0, KESTShareDBDump(db.p));
        EXPECT_EQ(Section(c.t.szName, c.t.szPath, c.want), harness::ReadFile(SZF_SMB_CONF));
    }
}

TEST(ShareDBDump, ValidUsersInHashSlotOrder)
{
    Db db;
    OpenStore(&db);
    KESTSHARE t = Share("a");
    // "b" is in both lists and may appear only once in valid users. The result there is a, c, b
    // and not the first-seen order a, b, c, while the read and write lists keep their own order.
    t.szROList = S("a,b");
    t.szRWList = S("b,c");
    ASSERT_EQ(0, KESTShareDBSet(db.p, nullptr, &t));
    ASSERT_EQ(0, KESTShareDBDump(db.p));
    Lines l;
    // The hash's slot order, the same on every host.
    l.valid = "nobody,a,c,b,nobody";
    l.read = "nobody,a,b,nobody";
    l.write = "nobody,b,c,nobody";
    EXPECT_EQ(Section("a", "/volume1/s", l), harness::ReadFile(SZF_SMB_CONF));
}

TEST(ShareDBDump, BadFileTypeLeavesTheFile)
{
    Db db;
    OpenStore(&db, "[old]\n\tpath=/volume1/old\n");
    const std::string before = harness::ReadFile(SZF_SMB_CONF);
    KESTSHARE t = Share("a");
    // 8 has none of the access bits 1, 2 and 4. Storing it succeeds; the dump is the step that
    // refuses it.
    t.fType = 8;
    ASSERT_EQ(0, KESTShareDBSet(db.p, nullptr, &t));
    ResetErr();
    EXPECT_EQ(-1, KESTShareDBDump(db.p));
    EXPECT_EQ(ERR_BAD_FILE_TYPE, KLIBCErrGet());
    EXPECT_TRUE(harness::SyslogContains("ShareFTypeSetToConf() failed! kesterror=0xB600, session[a], fType=8"));
    // The log shows the store's key, which is the share name in upper case: "a" is kept under "A".
    EXPECT_TRUE(harness::SyslogContains("GeneralSectionDump() failed!! key=A, kesterr=0xB600"));
    EXPECT_EQ(before, harness::ReadFile(SZF_SMB_CONF));
    // No temporary file may stay behind in the directory after a failed dump.
    EXPECT_EQ((std::set<std::string>{"smb.conf"}), DirNames("/usr/kest/etc"));
}

TEST(ShareDBDump, ReservedSectionsFirstThenSharesInKeyOrder)
{
    Db db;
    // The input has the reserved sections and the shares out of order, so the expected order can't
    // come from simply copying the file: global, home, printers, then the shares by key.
    OpenStore(&db, "[printers]\n\tprintable = yes\n"
                   "[global]\n\tworkgroup = WORKGROUP\n\tserver string = %h\n"
                   "[home]\n\tpath=/volume1/homes\n"
                   "[b]\n\tpath=/volume1/b\n"
                   "[A]\n\tpath=/volume1/A\n"
                   "[c]\n\tpath=/volume1/c\n");
    ASSERT_EQ(0, KESTShareDBDump(db.p));
    std::string text = harness::ReadFile(SZF_SMB_CONF);
    // Reserved sections come back with their option text unchanged, spaces around "=" included,
    // unlike share sections, which are written as "key=value".
    std::string reserved = "[global]\n\tworkgroup = WORKGROUP\n\tserver string = %h\n"
                           "[home]\n\tpath=/volume1/homes\n"
                           "[printers]\n\tprintable = yes\n";
    EXPECT_EQ(reserved, text.substr(0, reserved.size()));
    // The leading line break ties each match to the start of a line, and also means that no share
    // section can match at the very start of the file.
    size_t a = text.find("\n[A]\n"), b = text.find("\n[b]\n"), c = text.find("\n[c]\n");
    // npos is the largest size_t, so a missing section could pass a plain "less than" test.
    // Checking c against npos as well closes that gap for the last one.
    EXPECT_TRUE(a != std::string::npos && a < b && b < c && c != std::string::npos) << text;
    EXPECT_EQ(std::string::npos, text.find("KEST@")) << "metadata records never appear";
    EXPECT_EQ(std::string::npos, text.find("\n\n"));
}

TEST(ShareDBDump, SharesOnlyWithoutReservedRecords)
{
    Db db;
    OpenStore(&db, "[x]\n\tpath=/volume1/x\n");
    ASSERT_EQ(0, KESTShareDBDump(db.p));
    std::string text = harness::ReadFile(SZF_SMB_CONF);
    EXPECT_EQ(0u, text.find("[x]\n"));
    // One bracket in the whole file means that no empty [global], [home] or [printers] header is
    // written when the store has no such record.
    EXPECT_EQ(1, std::count(text.begin(), text.end(), '['));
}

TEST(ShareDBDump, RoundTripAndTestparm)
{
    // The accounts have to exist before the lists are read back, because the rebuild below puts
    // the user lists through the account code.
    WriteAccounts();
    Db db;
    OpenStore(&db, "[global]\n\tworkgroup = WORKGROUP\n");
    // The rows are chosen so that each setting has to survive the trip. "safe" is locked but
    // visible, written as browseable=no with encryption=show, and must come back as browse 1 and
    // status 0x3. "open" is mounted but hidden, with autodecrypt, written as no/hide. "Public"
    // gets no lenEncKey line, as it isn't encrypted, and must still come back with 32.
    struct {
        const char *name, *path, *comment, *deny, *rw, *ro;
        int fType, browse;
        unsigned status;
        int ftp, lenKey;
    } rows[] = {
        {"Public", "/volume1/public", "Everybody's", "", "", "", 2, 1, 0x140, 0, 32},
        {"docs", "/volume1/docs", "", "bob", "alice,@admins", "carol", 1, 0, 0x680, 5, 32},
        {"safe", "/volume2/safe", "locked one", "", "alice", "", 4, 1, 0x3, 0, 16},
        {"open", "/volume2/open", "mounted", "", "", "dave", 1, 0, 0x6, 2, 32},
    };
    for (const auto &r : rows) {
        KESTSHARE t = Share(r.name, r.path);
        t.szComment = S(r.comment);
        t.szDenyList = S(r.deny);
        t.szRWList = S(r.rw);
        t.szROList = S(r.ro);
        t.fType = r.fType;
        t.fBrowseable = r.browse;
        t.status = r.status;
        t.ftpDisable = r.ftp;
        t.lenEncKey = r.lenKey;
        ASSERT_EQ(0, KESTShareDBSet(db.p, nullptr, &t));
    }
    ASSERT_EQ(0, KESTShareDBDump(db.p));
    const std::string first = harness::ReadFile(SZF_SMB_CONF);
    ASSERT_EQ(0, KESTShareDBDump(db.p));
    EXPECT_EQ(first, harness::ReadFile(SZF_SMB_CONF)) << "dumping twice gives the same bytes";

    // Rebuilt from the file: the same records. The framing "nobody" entries
    // are dropped by the account code that validates the lists.
    Db rebuilt;
    // A second database path makes this open build its records from the dumped smb.conf. The first
    // store is still open and is not consulted.
    ASSERT_EQ(1, KESTShareDBOpen(&rebuilt.p, "/tmp/rebuilt.db"));
    // Drops "nobody" and empty items, so "nobody,alice,@admins,nobody" gives "alice,@admins". A
    // list that was already stripped passes through unchanged, so the comparison holds either way.
    auto unframed = [](std::string list) {
        std::string out;
        size_t begin = 0;
        // The "<=" lets the loop see the empty item after a trailing comma and handle an empty
        // list in one pass: begin and end are 0, the item is skipped, and begin becomes 1.
        while (begin <= list.size()) {
            size_t end = list.find(',', begin);
            if (end == std::string::npos) end = list.size();
            std::string item = list.substr(begin, end - begin);
            if (item != "nobody" && !item.empty()) out += (out.empty() ? "" : ",") + item;
            begin = end + 1;
        }
        return out;
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        KESTSHARE *p = nullptr;
        ASSERT_EQ(0, KESTShareDBGet(rebuilt.p, r.name, &p));
        EXPECT_STREQ(r.name, p->szName);
        EXPECT_STREQ(r.path, p->szPath);
        EXPECT_STREQ(r.comment, p->szComment);
        EXPECT_EQ(r.deny, unframed(p->szDenyList));
        EXPECT_EQ(r.rw, unframed(p->szRWList));
        EXPECT_EQ(r.ro, unframed(p->szROList));
        EXPECT_EQ(r.fType, p->fType);
        EXPECT_EQ(r.browse, p->fBrowseable);
        // The whole status word is compared, so a bit that is lost or added on the way fails here.
        EXPECT_EQ(r.status, p->status);
        EXPECT_EQ(r.ftp, p->ftpDisable);
        EXPECT_EQ(r.lenKey, p->lenEncKey);
        KESTShareFree(p);
    }

    std::string out;
    EXPECT_EQ(0, Testparm(SZF_SMB_CONF, &out));
    for (const auto &r : rows) {
        EXPECT_NE(std::string::npos, out.find(std::string("[") + r.name + "]")) << out;
        // The dump writes "path=" without spaces and testparm prints "path = ", so a match shows
        // that testparm parsed the option and did not just echo the line.
        EXPECT_NE(std::string::npos, out.find(std::string("path = ") + r.path)) << out;
    }
}

TEST(ShareDBDump, KeepsModeAndOwner)
{
    Db db;
    OpenStore(&db, "[x]\n\tpath=/volume1/x\n");
    // Mode 0640 and group 4 differ from the 0644 that a newly created file gets, so a dump that
    // didn't carry them over would be noticed. Changing the owner needs root.
    ASSERT_EQ(0, chmod(SZF_SMB_CONF, 0640));
    ASSERT_EQ(0, chown(SZF_SMB_CONF, 0, 4));
    ASSERT_EQ(0, KESTShareDBDump(db.p));
    struct stat st{};
    ASSERT_EQ(0, stat(SZF_SMB_CONF, &st));
    // The mask removes the file type bits that st_mode also holds.
    EXPECT_EQ(0640u, st.st_mode & 07777);
    EXPECT_EQ(0u, st.st_uid);
    EXPECT_EQ(4u, st.st_gid);
}

TEST(ShareDBDump, MissingFileIsCreated)
{
    Db db;
    OpenStore(&db, "[x]\n\tpath=/volume1/x\n");
    // The file is removed only after the store has been built from it, so the section in the new
    // file can only come from the database.
    ASSERT_EQ(0, unlink(SZF_SMB_CONF));
    // Under this umask a plain create with 0644 would give 0600. The dump has to set the mode
    // explicitly to reach 0644.
    umask(077);
    ASSERT_EQ(0, KESTShareDBDump(db.p));
    struct stat st{};
    ASSERT_EQ(0, stat(SZF_SMB_CONF, &st));
    EXPECT_EQ(0644u, st.st_mode & 07777);
    EXPECT_EQ(0u, harness::ReadFile(SZF_SMB_CONF).find("[x]\n"));
}

TEST(ShareDBDump, ForgedLineBreakInStoreIsRefused)
{
    // A line break adds lines; a path ending in '\' joins the next one.
    for (bool path : {false, true}) {
        SCOPED_TRACE(path);
        Db db;
        OpenStore(&db, "[keep]\n\tpath=/volume1/keep\n");
        const std::string before = harness::ReadFile(SZF_SMB_CONF);
        // ForgedValue turns each "~" into a line break inside the record's bytes. For the comment
        // that would add an "[x]" section with its own path.
        KESTSHARE t = Share("evil");
        if (path)
            t.szPath = S("/volume1/evil~");
        else
            t.szComment = S("~[x]~\tpath=/");
        std::vector<char> v = ForgedValue(t);
        ASSERT_FALSE(v.empty());
        // In the path case the line break becomes a backslash, so the stored path ends in "\" and
        // would join the following "guest ok" line to itself.
        if (path) std::replace(v.begin(), v.end(), '\n', '\\');
        // Written straight to the underlying database, so KESTShareDBSet never sees the value and
        // the dump's own check is what gets tested. The length 5 counts the terminating NUL of
        // "EVIL".
        ASSERT_EQ(0, KLIBCBdbSet(db.p->pBdb, "EVIL", 5, v.data(), v.size()));
        ResetErr();
        EXPECT_EQ(-1, KESTShareDBDump(db.p));
        EXPECT_EQ(ERR_BAD_FORMAT, KLIBCErrGet());
        EXPECT_TRUE(harness::SyslogContains("GeneralSectionDump() failed!! key=EVIL, kesterr=0x4000"));
        EXPECT_EQ(before, harness::ReadFile(SZF_SMB_CONF));
        EXPECT_EQ((std::set<std::string>{"smb.conf"}), DirNames("/usr/kest/etc"));
        std::string out;
        // testparm reads the kept file as the final proof: the old section is still there, and
        // neither the forged share nor the section hidden in its comment is.
        EXPECT_EQ(0, Testparm(SZF_SMB_CONF, &out));
        EXPECT_NE(std::string::npos, out.find("[keep]")) << out;
        EXPECT_EQ(std::string::npos, out.find("[evil]")) << out;
        EXPECT_EQ(std::string::npos, out.find("[x]")) << out;
    }
}

TEST(ShareDBDump, FullFileSystemLeavesTheFile)
{
    // The mount must come before OpenStore, or it would hide the smb.conf written there. The
    // database lives under /tmp, so its growth doesn't use up this small file system.
    harness::MountTmpfs("tmpfs", "/usr/kest/etc", 64);
    Db db;
    OpenStore(&db, "[x]\n\tpath=/volume1/x\n");
    // Many long comments: more than the space left.
    std::string comment(900, 'c');
    // The comments alone make 80 * 900 = 72,000 bytes of output, while smb.conf itself stays small
    // because storing a share doesn't rewrite it.
    for (int i = 0; i < 80; ++i) {
        std::string name = "s" + std::to_string(i);
        KESTSHARE t = Share(name.c_str());
        t.szComment = S(comment.c_str());
        ASSERT_EQ(0, KESTShareDBSet(db.p, nullptr, &t));
    }
    const std::string before = harness::ReadFile(SZF_SMB_CONF);
    // Fill what is left.
    int fd = open("/usr/kest/etc/filler", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    std::string block(4096, 'f');
    // Goes on through short writes and stops only when write returns 0 or an error, so there is no
    // room left for the dump's output.
    while (write(fd, block.data(), block.size()) > 0) {
    }
    close(fd);
    ResetErr();
    EXPECT_EQ(-1, KESTShareDBDump(db.p));
    EXPECT_EQ(ERR_WRITE_FAILED, KLIBCErrGet());
    EXPECT_EQ(before, harness::ReadFile(SZF_SMB_CONF));
    // The filler is the test's own file; apart from it only smb.conf may remain. The outer
    // parentheses are needed because the macro would otherwise split its arguments at the comma
    // inside the braces.
    EXPECT_EQ((std::set<std::string>{"smb.conf", "filler"}), DirNames("/usr/kest/etc"));
}

TEST(ShareDBDump, StampKeepsTheDefaultStoreCurrent)
{
    harness::WriteFile(SZF_SMB_CONF, "[x]\n\tpath=/volume1/x\n");
    KESTSHAREDB *pDb = KESTShareDBOpenDefault();
    ASSERT_NE(nullptr, pDb);
    KESTSHARE t = Share("added", "/volume1/added");
    // The new share is only in the store at this point, not in smb.conf, until the dump writes it
    // out.
    ASSERT_EQ(0, KESTShareDBSet(pDb, nullptr, &t));
    // A different second than the file's first write.
    struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    // The file now carries an old time that the dump's write will replace. The store must take
    // note of the new one, or the next default open would find it out of date and rebuild it.
    ASSERT_EQ(0, utimensat(AT_FDCWD, SZF_SMB_CONF, times, 0));
    ASSERT_EQ(0, KESTShareDBDump(pDb));
    // Closed before the lookup, so KESTShareGet has to open the default store itself and decide
    // whether it is current.
    KESTShareDBClose(pDb);
    struct stat before{};
    ASSERT_EQ(0, stat(SZF_SHARE_DB, &before));
    KESTSHARE *p = nullptr;
    ASSERT_GE(KESTShareGet("added", &p), 0);
    EXPECT_STREQ("/volume1/added", p->szPath);
    KESTShareFree(p);
    struct stat after{};
    ASSERT_EQ(0, stat(SZF_SHARE_DB, &after));
    // Finding the share proves little, since a rebuild from the dumped file would contain it too.
    // The unchanged inode is what shows that the database file was not replaced.
    EXPECT_EQ(before.st_ino, after.st_ino) << "no rebuild";
}

TEST(ShareDBDump, BadArguments)
{
    ResetErr();
    EXPECT_EQ(-1, KESTShareDBDump(nullptr));
    EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
    // A handle that exists but was never opened has no database behind it and must be refused just
    // like a null one.
    KESTSHAREDB empty{};
    EXPECT_EQ(-1, KESTShareDBDump(&empty));
}

TEST(ShareFTypeSetToConf, Table)
{
    // fType is a set of bits tested in a fixed order: 4 (no access), then 2 (read/write), then 1
    // (read-only). 8 is positive but has none of them, which gives its own error, while 0 and
    // negative values count as bad parameters. A size of 4 just fits "yes" with its NUL; 3 is
    // refused.
    struct {
        int fType;
        int cb;
        bool nullBuf;
        int ret;
        unsigned err;
        const char *guest, *write;
    } cases[] = {
        {1, 4, false, 0, 0, "yes", "no"},
        {2, 4, false, 0, 0, "yes", "yes"},
        {3, 4, false, 0, 0, "yes", "yes"},   // read/write before read-only
        {4, 4, false, 0, 0, "no", "no"},
        {7, 32, false, 0, 0, "no", "no"},    // no access before the others
        {8, 4, false, -1, ERR_BAD_FILE_TYPE, "", ""},
        {0, 4, false, -1, ERR_BAD_PARAMETERS, "", ""},
        {-1, 4, false, -1, ERR_BAD_PARAMETERS, "", ""},
        {1, 3, false, -1, ERR_BAD_PARAMETERS, "", ""},
        {1, 4, true, -1, ERR_BAD_PARAMETERS, "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fType);
        char guest[32] = "", write[32] = "";
        ResetErr();
        // The same size is passed for both buffers, so cb must not exceed their 32 bytes. On
        // failure both must still be empty.
        EXPECT_EQ(c.ret, ShareFTypeSetToConf(c.fType, c.nullBuf ? nullptr : guest, write, c.cb, c.cb));
        EXPECT_STREQ(c.guest, guest);
        EXPECT_STREQ(c.write, write);
        // On success the error value must still be what ResetErr left, not merely some harmless
        // code.
        EXPECT_EQ(c.ret == 0 ? kUntouched : c.err, KLIBCErrGet());
    }
}

TEST(RemoveSameUsers, Table)
{
    // The result is 0 only for an empty string. Any other text gives 1, even ",,,", of which
    // nothing is left.
    struct {
        const char *in;
        int ret;
        const char *out;
    } cases[] = {
        {"", 0, ""},
        {"a", 1, "a"},
        {"a,a,a", 1, "a"},
        {",,a,,a,", 1, "a"},
        {",,,", 1, ""},
        {"A,a", 1, "A,a"}, // case matters
        {"a,b,b,c", 1, "a,c,b"}, // slot order
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        // The list is rewritten in place, so each input is copied from its literal into a writable
        // buffer.
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s", c.in);
        EXPECT_EQ(c.ret, RemoveSameUsers(buf));
        std::string out = buf;
        // The order of these two depends on their slots, so either is accepted; what counts is
        // that both spellings survive.
        if (std::string(c.in) == "A,a") {
            EXPECT_TRUE(out == "A,a" || out == "a,A") << out;
        } else {
            EXPECT_EQ(c.out, out);
        }
    }
    ResetErr();
    EXPECT_EQ(-1, RemoveSameUsers(nullptr));
    EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
    EXPECT_TRUE(harness::SyslogContains("szUserList is NULL!!"));
    // A long list grows the hash beyond its first 1024 bytes.
    std::string many;
    // Each of the 150 names goes in twice, 2,180 bytes with the commas. One copy of each, 940
    // bytes of names joined by 149 commas, makes 1,089.
    for (int i = 0; i < 300; ++i) many += "user" + std::to_string(i % 150) + ",";
    std::vector<char> buf(many.begin(), many.end());
    buf.push_back('\0');
    EXPECT_EQ(1, RemoveSameUsers(buf.data()));
    std::string out = buf.data();
    EXPECT_EQ(149, std::count(out.begin(), out.end(), ','));
    EXPECT_LT(out.size(), many.size());
}

TEST(ShareDBDump, ForgedLineBreakInReservedSectionIsRefused)
{
    Db db;
    OpenStore(&db, "[global]\n\tworkgroup = WORKGROUP\n[keep]\n\tpath=/volume1/keep\n");
    const std::string before = harness::ReadFile(SZF_SMB_CONF);
    // A line break adds a section; an option ending in '\' swallows the next.
    for (const char *item : {"workgroup = X\n[evil]\n\tpath=/", "workgroup = WG\\"}) {
        SCOPED_TRACE(item);
        KLIBSZLIST *pList = KLIBCSzListAlloc(256);
        ASSERT_NE(nullptr, pList);
        // The first entry is the section's name, and the ones after it are its options.
        ASSERT_GE(KLIBCSzListPush(&pList, "global"), 0);
        ASSERT_GE(KLIBCSzListPush(&pList, item), 0);
        // Gives the option ending in "\" a following line that it would swallow.
        ASSERT_GE(KLIBCSzListPush(&pList, "security = user"), 0);
        // Stored directly as a list record, so only the dump's check of reserved sections stands
        // between the item and the file.
        ASSERT_EQ(0, KLIBCListDBSet(db.p->pBdb, "global", pList));
        KLIBCSzListFree(pList);
        ResetErr();
        EXPECT_EQ(-1, KESTShareDBDump(db.p));
        EXPECT_EQ(ERR_BAD_FORMAT, KLIBCErrGet());
        EXPECT_TRUE(harness::SyslogContains("ReservedSectionDump() failed! key=GLOBAL, kesterr=0x4000"));
        EXPECT_EQ(before, harness::ReadFile(SZF_SMB_CONF));
        EXPECT_EQ((std::set<std::string>{"smb.conf"}), DirNames("/usr/kest/etc"));
    }
}
