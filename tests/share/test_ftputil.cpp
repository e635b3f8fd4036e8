// FTP chroot list and connection deny list: adds, deletes and enumerations
// through whole-file rewrites that keep mode and owner.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"
#include "share_helpers.h"
#include "kest/err.h"
#include "kest/ftputil.h"
#include "kest/szlist.h"

using namespace sharetest;

namespace {

// Puts a chroot list or deny list on disk, runs one add, delete or enumeration, then compares the
// file's bytes, mode, owner and neighbours as well as the caller's own list. The chroot calls work
// on user names and create a missing list at an add; the deny list calls work on addresses and
// treat a missing file as an error. List carries names in and out of the library calls, and Stat
// reads back what a rewrite did to the file.
const char kChroot[] = "/usr/kest/etc/ftpchroot.conf";
const char kDeny[] = "/etc/hosts.deny";
using Strings = std::vector<std::string>;

// Owns one library list for the length of a scope. Push and the enumerations take the address of p
// and may replace the pointer, so tests pass &list.p to them and the destructor frees whatever p
// holds at the end.
struct List {
    KLIBSZLIST *p = KLIBCSzListAlloc(256);
    explicit List(const Strings &items = {})
    {
        for (const std::string &s : items) KLIBCSzListPush(&p, s.c_str());
    }
    ~List() { KLIBCSzListFree(p); }
    Strings Items() const
    {
        Strings out;
        for (int i = 0; i < p->nItem; ++i) out.push_back(KLIBCSzListGet(p, i));
        return out;
    }
};

// Uses lstat, so a symbolic link would be reported as itself and not as its target. A failed call
// leaves the zeroed struct, so a missing file shows as mode 0 and inode 0.
struct stat Stat(const std::string &path)
{
    struct stat st{};
    lstat(path.c_str(), &st);
    return st;
}

} // namespace

TEST(FtpChroot, AddAndDeleteTable)
{
    // An add also edits the caller's list: names already present are taken out, so what is left is
    // what was written. Adding Alice and carol to a list holding alice leaves just carol. A delete
    // does not touch the caller's list. Names match without regard to case but keep the spelling
    // in the file, and either rewrite drops comments and blank lines.
    struct Case {
        const char *what;
        const char *before; // nullptr: no list
        bool add;
        Strings names;
        int result;
        const char *after; // nullptr: no list
        Strings left;      // the caller's list afterwards
    } cases[] = {
        {"Alice is alice already", "alice\nbob\n", true, {"Alice", "carol"}, 0, "alice\nbob\ncarol\n", {"carol"}},
        {"missing list is created in list order", nullptr, true, {"zed", "amy"}, 0, "zed\namy\n", {"zed", "amy"}},
        {"last line without a line feed", "alice\nbob", true, {"carol"}, 0, "alice\nbob\ncarol\n", {"carol"}},
        {"comments go at an add", "# users\n\nalice\n#x\n", true, {}, 0, "alice\n", {}},
        {"domain names kept as written", "DOM\\Bob\n", true, {"dom\\bob"}, 0, "DOM\\Bob\n", {}},
        {"delete ignores case", "alice\nBOB\ncarol\n", false, {"bob"}, 0, "alice\ncarol\n", {"bob"}},
        {"comments go at a delete", "# c\nalice\n\n", false, {"nobody"}, 0, "alice\n", {"nobody"}},
        {"delete from a missing list", nullptr, false, {"bob"}, 0, nullptr, {"bob"}},
        {"delete the last name", "bob", false, {"bob"}, 0, "", {"bob"}},
    };
    MakeDir("/usr/kest/etc");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the previous row's result, so a row with no starting list really begins without
        // one.
        unlink(kChroot);
        if (c.before) harness::WriteFile(kChroot, c.before);
        List names(c.names);
        EXPECT_EQ(c.add ? KESTFTPAddChrootUser(names.p) : KESTFTPDeleteChrootUser(names.p), c.result);
        // Needed beside the content check, which expects an empty string both for no list and for
        // an emptied one. Deleting from a missing list must not create it, while deleting the last
        // name must keep the empty file.
        EXPECT_EQ(harness::Exists(kChroot), c.after != nullptr);
        EXPECT_EQ(harness::ReadFile(kChroot), c.after ? c.after : "");
        EXPECT_EQ(names.Items(), c.left);
        // The rewrite must leave nothing but the list itself in the folder.
        EXPECT_EQ(DirNames("/usr/kest/etc"), c.after ? std::set<std::string>{"ftpchroot.conf"} : std::set<std::string>{})
            << "no temporary file";
    }
    // A null list returns -1 without setting the error code, unlike the refused names below, which
    // set ERR_BAD_PARAMETERS.
    ResetErr();
    EXPECT_EQ(KESTFTPAddChrootUser(nullptr), -1);
    EXPECT_EQ(KESTFTPDeleteChrootUser(nullptr), -1);
    EXPECT_EQ(KLIBCErrGet(), kUntouched);
}

TEST(FtpChroot, NamesTheListWouldReadOtherwiseAreRefused)
{
    MakeDir("/usr/kest/etc");
    // Runs with and without a list on disk, because a refused add must neither change the file nor
    // create one.
    for (const char *before : {"alice\n", static_cast<const char *>(nullptr)}) {
        // Written as they are, these would not read back as the same name: "eve\nroot" would
        // become two users and "#eve" a comment. The last entry is the UTF-8 form of the control
        // character U+0085, so control characters beyond ASCII are refused too.
        for (const std::string &bad : Strings{"", "eve\nroot", "eve\r", "\teve", "#eve", "eve\x7f", "eve\xc2\x85"}) {
            SCOPED_TRACE(bad);
            unlink(kChroot);
            if (before) harness::WriteFile(kChroot, before);
            // The valid name comes first, so writing names one at a time would already have added
            // bob before the bad one was met. The whole list has to be checked before anything is
            // written or taken out.
            List names({"bob", bad});
            ResetErr();
            EXPECT_EQ(KESTFTPAddChrootUser(names.p), -1);
            EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
            EXPECT_EQ(harness::Exists(kChroot), before != nullptr);
            EXPECT_EQ(harness::ReadFile(kChroot), before ? before : "");
            EXPECT_EQ(names.Items(), (Strings{"bob", bad}));
        }
    }
    // A domain name and non-ASCII letters are names like any other.
    harness::WriteFile(kChroot, "alice\n");
    // The second name starts with a two-byte UTF-8 letter, so bytes above 0x7f are not refused as
    // such.
    List good({"DOM\\eve", "\xc3\xa9ve"});
    ASSERT_EQ(KESTFTPAddChrootUser(good.p), 0);
    EXPECT_EQ(harness::ReadFile(kChroot), "alice\nDOM\\eve\n\xc3\xa9ve\n");
}

TEST(FtpChroot, ModeOwnerAndCreation)
{
    // With a mask of 022, a file created as 0666 would also end up as 0644. Clearing the mask
    // shows that the add itself asks for 0644.
    umask(0);
    MakeDir("/usr/kest/etc");
    List first({"alice"});
    ASSERT_EQ(KESTFTPAddChrootUser(first.p), 0);
    EXPECT_EQ(Stat(kChroot).st_mode & 07777, 0644u);

    // Mode, owner and group all differ from what a new file would get, and 5 and 6 differ from
    // each other, so a swapped owner and group would show.
    harness::WriteFile(kChroot, "alice\n", 0640, 5, 6);
    List more({"bob"});
    ASSERT_EQ(KESTFTPAddChrootUser(more.p), 0);
    // first still holds alice, because a name that was really added stays in the caller's list.
    // The checks below therefore follow two rewrites, one by add and one by delete.
    ASSERT_EQ(KESTFTPDeleteChrootUser(first.p), 0);
    struct stat st = Stat(kChroot);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, 5u);
    EXPECT_EQ(st.st_gid, 6u);
    EXPECT_EQ(harness::ReadFile(kChroot), "bob\n");
}

TEST(FtpChroot, FolderAtTheListPathIsNoList)
{
    MakeDir(kChroot);
    List names({"alice"});
    ResetErr();
    // A folder must not be taken for a missing list, which an add would create. The call fails on
    // open and leaves no file inside the folder or beside it.
    EXPECT_EQ(KESTFTPAddChrootUser(names.p), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_OPEN_FAILED);
    EXPECT_TRUE(DirNames(kChroot).empty());
    EXPECT_EQ(DirNames("/usr/kest/etc"), std::set<std::string>{"ftpchroot.conf"});
    EXPECT_EQ(KESTFTPDeleteChrootUser(names.p), -1);
    KLIBSZLIST *p = KLIBCSzListAlloc(64);
    EXPECT_EQ(KESTFTPEnumChrootUser(&p), -1);
    KLIBCSzListFree(p);
}

TEST(FtpChroot, EnumWithAndWithoutDomainHomes)
{
    // The last line has no line feed and must still be read as a name.
    harness::WriteFile(kChroot, "# list\nbob\nDOM\\eve\n\nAlice\nDOM\\bob");
    struct Case {
        const char *info;
        Strings names;
    } cases[] = {
        {"enableduserhome=\"no\"\n", {"Alice", "bob"}},
        {"", {"Alice", "bob"}},
        {"enableduserhome=\"yes\"\n", {"Alice", "bob", "DOM\\bob", "DOM\\eve"}},
    };
    // Names with a domain are returned only when enableduserhome is yes. The result is sorted, but
    // not by byte value: D comes before b in ASCII, yet bob is listed ahead of DOM\bob.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.info);
        harness::WriteFile("/etc/kestinfo.conf", c.info);
        List list;
        EXPECT_EQ(KESTFTPEnumChrootUser(&list.p), int(c.names.size()));
        EXPECT_EQ(list.Items(), c.names);
        EXPECT_EQ(list.p->sortMode, 0u);
    }
    // For the chroot list a missing file means no users: the result is 0 and the caller's entries
    // stay. The deny list enumeration returns -1 in the same situation.
    unlink(kChroot);
    List kept({"x"});
    EXPECT_EQ(KESTFTPEnumChrootUser(&kept.p), 0) << "no list";
    EXPECT_EQ(kept.Items(), Strings{"x"});
    EXPECT_EQ(KESTFTPEnumChrootUser(nullptr), -1);
}

TEST(DenyList, DeleteTable)
{
    // The line is 3015 bytes long with its line feed. It has to come through a rewrite unchanged,
    // and the rule after it must still be found.
    const std::string longLine = "ALL: 10.0.0.3 " + std::string(3000, 'a') + "\n";
    struct Case {
        const char *what;
        std::string before;
        Strings addresses;
        int result;
        std::string after;
    } cases[] = {
        {"one line", "# deny\nALL: 10.0.0.1\nsshd: 10.0.0.2\n", {"10.0.0.1"}, 1, "# deny\nsshd: 10.0.0.2\n"},
        {"every matching line", "ALL: 10.0.0.1\nftpd : 10.0.0.1 : deny\nALL:10.0.0.2\n", {"10.0.0.1", "10.0.0.2"},
         3, ""},
        {"comments stay", "#ALL: 10.0.0.1\n\nALL: 10.0.0.1", {"10.0.0.1"}, 1, "#ALL: 10.0.0.1\n\n"},
        {"long lines read whole", longLine + "ALL: 10.0.0.4\n", {"10.0.0.4"}, 1, longLine},
        {"a prefix is no match", "ALL: 10.0.0.11\n", {"10.0.0.1"}, 0, "ALL: 10.0.0.11\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The unusual mode and owner are checked in every row, including the one that removes
        // nothing.
        harness::WriteFile(kDeny, c.before, 0640, 3, 4);
        List list(c.addresses);
        EXPECT_EQ(ConnSecurityDenyIPDelete(list.p), c.result);
        EXPECT_EQ(harness::ReadFile(kDeny), c.after);
        struct stat st = Stat(kDeny);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(st.st_uid, 3u);
        EXPECT_EQ(st.st_gid, 4u);
    }
}

TEST(DenyList, NothingRemovedKeepsTheSameFile)
{
    harness::WriteFile(kDeny, "ALL: 10.0.0.1\n");
    std::set<std::string> before = DirNames("/etc");
    // A rewrite through a new file would change the inode even with equal content, so the same
    // number shows that the file was not replaced.
    ino_t ino = Stat(kDeny).st_ino;
    List list({"10.9.9.9"});
    EXPECT_EQ(ConnSecurityDenyIPDelete(list.p), 0);
    EXPECT_EQ(Stat(kDeny).st_ino, ino);
    EXPECT_EQ(harness::ReadFile(kDeny), "ALL: 10.0.0.1\n");
    EXPECT_EQ(DirNames("/etc"), before);

    ResetErr();
    EXPECT_EQ(ConnSecurityDenyIPDelete(nullptr), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    // A missing deny list is an error for a delete and must not be created by it.
    unlink(kDeny);
    EXPECT_EQ(ConnSecurityDenyIPDelete(list.p), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_OPEN_FAILED);
    EXPECT_FALSE(harness::Exists(kDeny));
}

TEST(DenyList, EnumTakesValidAddressesOnly)
{
    // The tail of the long line, read as a line of its own, would add 10.0.0.9.
    harness::WriteFile(kDeny, "# ALL: 10.0.0.5\n"
                              "ALL: 10.0.0.1\n"
                              "ALL: 127.0.0.1\n"
                              "ALL: 300.1.1.1\n"
                              "ftpd: 10.0.0.2 : deny\n"
                              "ALL: " + std::string(3000, 'x') + " x: 10.0.0.9\n"
                              "no colon 10.0.0.7\n"
                              "   ALL :  10.0.0.3  \n");
    List list({"first"});
    EXPECT_EQ(ConnSecurityDenyIPEnum(&list.p), 4);
    EXPECT_EQ(list.Items(), (Strings{"first", "10.0.0.1", "10.0.0.2", "10.0.0.3"}));

    unlink(kDeny);
    ResetErr();
    EXPECT_EQ(ConnSecurityDenyIPEnum(&list.p), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_OPEN_FAILED);
    EXPECT_EQ(ConnSecurityDenyIPEnum(nullptr), -1);
}
