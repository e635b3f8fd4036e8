// The rename follow-ups of user names: comma-separated lists, the three user
// lists of every share (read back through smb.conf and testparm), and the
// member lists of every group.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "group_fixture.h"
#include "user_set_fixture.h"
#include "harness.h"
#include "kest/err.h"
#include "kest/group.h"
#include "kest/share.h"
#include "kest/szhash.h"
#include "kest/ftputil.h"
#include "kest/user.h"

namespace {

struct Map {
    KLIBSZHASH *h = KLIBCSzHashAlloc(512);
    Map(std::initializer_list<std::pair<const char *, const char *>> pairs)
    {
        for (auto &p : pairs) KLIBCSzHashSetValue(&h, p.first, p.second);
    }
    ~Map() { KLIBCSzHashFree(h); }
};

// The list after the map, and the result.
std::pair<int, std::string> Modify(const char *list, const Map &m)
{
    char *out = nullptr;
    size_t cb = 0;
    int r = KESTUserModifyListConfig(list, &out, &cb, m.h);
    std::string text = out != nullptr ? out : "(null)";
    if (r == 0) {
        EXPECT_EQ(out, list) << "unchanged: the input itself";
        EXPECT_EQ(cb, std::string(list).size() + 1);
    }
    if (r == 1) std::free(out);
    return {r, text};
}

} // namespace

TEST(UserModifyListConfig, Table)
{
    const Map bob{{"BOB", "robert"}};
    const Map gone{{"BOB", ""}};
    const Map none{};
    const Map umlaut{{"JÖRG", "joerg"}};
    struct Row {
        const char *list;
        const Map *map;
        int r;
        const char *out;
    } rows[] = {
        // mixed case, a group entry and another user keep their order
        {"BoB,@staff,alice", &bob, 1, "robert,@staff,alice"},
        {"alice,bob", &bob, 1, "alice,robert"},
        // nothing mapped: the input itself
        {"BoB,@staff,alice", &none, 0, "BoB,@staff,alice"},
        {"alice,carol", &bob, 0, "alice,carol"},
        {"", &bob, 0, ""},
        // a group of the same name is not the user
        {"@bob,alice", &bob, 0, "@bob,alice"},
        // mapped to nothing: the entry goes, and so do the empty entries of a changed list
        {"bob,,alice", &gone, 1, "alice"},
        {"bob", &gone, 1, ""},
        // an empty entry alone changes nothing
        {"alice,,carol", &bob, 0, "alice,,carol"},
        // every occurrence
        {"bob,BOB,alice", &bob, 1, "robert,robert,alice"},
        // UTF-8 upper-casing
        {"jörg,alice", &umlaut, 1, "joerg,alice"},
        // names containing the name are other names
        {"bobby,DOM\\bob", &bob, 0, "bobby,DOM\\bob"},
    };
    for (const Row &row : rows) {
        auto [r, out] = Modify(row.list, *row.map);
        EXPECT_EQ(r, row.r) << row.list;
        EXPECT_EQ(out, row.out) << row.list;
    }
}

TEST(UserModifyListConfig, ArgumentsAndGrowingBuffer)
{
    const Map bob{{"BOB", "a-much-longer-name-than-before"}};
    char *out = nullptr;
    size_t cb = 0;
    EXPECT_EQ(KESTUserModifyListConfig(nullptr, &out, &cb, bob.h), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(KESTUserModifyListConfig("bob", nullptr, &cb, bob.h), -1);
    EXPECT_EQ(KESTUserModifyListConfig("bob", &out, nullptr, bob.h), -1);
    EXPECT_EQ(KESTUserModifyListConfig("bob", &out, &cb, nullptr), -1);
    // A small buffer of the caller grows.
    cb = 4;
    out = static_cast<char *>(std::calloc(1, cb));
    ASSERT_EQ(KESTUserModifyListConfig("x,bob,y", &out, &cb, bob.h), 1);
    EXPECT_STREQ(out, "x,a-much-longer-name-than-before,y");
    EXPECT_GE(cb, std::strlen(out) + 1);
    std::free(out);
}

namespace {

// Account files with bob and carol, groups naming them, and smb.conf with
// three shares whose lists name bob.
void RenameFixture(const std::string &extraShares = "")
{
    userfix::Files u;
    u.passwd += "bob:x:1027:100::/var/services/homes/bob:/bin/sh\ncarol:x:1028:100::/var/services/homes/carol:/bin/sh\n"
                "robert:x:1029:100::/var/services/homes/robert:/bin/sh\n";
    u.shadow += "bob:*:10933:0:99999:7:::\ncarol:*:10933:0:99999:7:::\nrobert:*:10933:0:99999:7:::\n";
    groupfix::Files g;
    g.group = "#$_@GID__INDEX@_$65540$\n"
              "root:x:0:root\n"
              "smmsp:x:25:bob\n"
              "users:x:100:\n"
              "administrators:x:101:admin,Bob\n"
              "staff:x:65536:alice,bob,carol\n"
              "crew:x:65540:carol\n";
    groupfix::WriteFiles(g, u);
    unlink(SZF_SHARE_DB);
    harness::WriteFile(SZF_SMB_CONF, "[global]\n\tworkgroup = WORKGROUP\n"
                                     "[pub]\n\tpath = /volume1/pub\n\tguest ok = no\n\twriteable = yes\n\tinvalid users = bob,carol\n"
                                     "\twrite list = alice,Bob\n\tread list = @staff,bob\n"
                                     "[docs]\n\tpath = /volume1/docs\n\tguest ok = no\n\twriteable = yes\n\twrite list = carol\n" +
                                         extraShares);
}

} // namespace

TEST(UserModifySmbConf, EveryShareListFollows)
{
    RenameFixture();
    const Map m{{"BOB", "robert"}};
    ASSERT_EQ(KESTUserModifySmbConf(m.h), 0) << std::hex << KLIBCErrGet();
    EXPECT_EQ(usersetfix::ShareLists("pub"), "robert,carol|alice,robert|@staff,robert");
    EXPECT_EQ(usersetfix::ShareLists("docs"), "|carol|");
    // testparm reads the rewritten file.
    FILE *f = popen("testparm -s " SZF_SMB_CONF " 2>/dev/null | grep -E 'users|list'", "r");
    std::string text;
    char line[256];
    while (f != nullptr && fgets(line, sizeof line, f) != nullptr) text += line;
    if (f != nullptr) pclose(f);
    EXPECT_NE(text.find("invalid users = nobody robert carol nobody"), std::string::npos) << text;
    EXPECT_EQ(text.find("bob"), std::string::npos) << text;
}

TEST(UserModifyGroup, MembersFollowInEveryGroup)
{
    RenameFixture();
    const Map m{{"BOB", "robert"}, {"CAROL", ""}};
    ASSERT_EQ(KESTUserModifyGroup(m.h), 0) << std::hex << KLIBCErrGet();
    const std::string group = harness::ReadFile(SZF_GROUP);
    EXPECT_NE(group.find("smmsp:x:25:robert\n"), std::string::npos) << group;
    EXPECT_NE(group.find("administrators:x:101:admin,robert\n"), std::string::npos) << group;
    EXPECT_NE(group.find("staff:x:65536:alice,robert\n"), std::string::npos) << group;
    EXPECT_NE(group.find("crew:x:65540:\n"), std::string::npos) << group;
    EXPECT_EQ(group.find("bob"), std::string::npos);
}

TEST(UserModifyGroup, AWalkOverThirtyGroupsChangesAll)
{
    RenameFixture();
    std::string group = "#$_@GID__INDEX@_$65570$\nusers:x:100:\nadministrators:x:101:admin\n";
    for (int i = 0; i < 30; ++i) group += "g" + std::to_string(i) + ":x:" + std::to_string(65541 + i) + ":alice,bob\n";
    harness::WriteFile(SZF_GROUP, group);
    for (int i = 0; i < 3; ++i) unlink(groupfix::Tree(i).c_str());
    const Map m{{"BOB", "robert"}};
    ASSERT_EQ(KESTUserModifyGroup(m.h), 0) << std::hex << KLIBCErrGet();
    const std::string after = harness::ReadFile(SZF_GROUP);
    int changed = 0;
    for (size_t p = after.find(":alice,robert\n"); p != std::string::npos; p = after.find(":alice,robert\n", p + 1))
        ++changed;
    EXPECT_EQ(changed, 30) << after;
    EXPECT_EQ(after.find("bob"), std::string::npos);
}

TEST(UserModifyGroup, AFolderAtTheTemporaryFileFails)
{
    RenameFixture();
    ASSERT_EQ(mkdir(SZF_GROUP_TMP, 0755), 0);
    harness::WriteFile(std::string(SZF_GROUP_TMP) + "/x", "x");
    const std::string before = harness::ReadFile(SZF_GROUP);
    const Map m{{"BOB", "robert"}};
    EXPECT_EQ(KESTUserModifyGroup(m.h), -1);
    EXPECT_EQ(harness::ReadFile(SZF_GROUP), before);
    EXPECT_TRUE(harness::SyslogContains("KESTGroupDBDump failed."));
}

TEST(UserFtpChrootRename, OnlyWrittenRenamesOfListedUsers)
{
    RenameFixture();
    harness::WriteFile(SZF_FTP_CHROOT, "Bob\ncarol\nzed\n");
    KESTUSER *robert = nullptr, *alicia = nullptr, *carl = nullptr, *same = nullptr;
    ASSERT_EQ(KESTUserAlloc(&robert, "robert", "", 1027, 100, "", nullptr, nullptr, -1, 0, ""), 0);
    ASSERT_EQ(KESTUserAlloc(&alicia, "alicia", "", 1026, 100, "", nullptr, nullptr, -1, 0, ""), 0);
    ASSERT_EQ(KESTUserAlloc(&carl, "carl", "", 1028, 100, "", nullptr, nullptr, -1, 0, ""), 0);
    ASSERT_EQ(KESTUserAlloc(&same, "zed", "", 1030, 100, "", nullptr, nullptr, -1, 0, ""), 0);
    // bob (listed, in another case) renamed; alice not listed; carol's item not written; zed unchanged.
    const char *olds[4] = {"bob", "alice", "carol", "zed"};
    KESTUSER *users[4] = {robert, alicia, carl, same};
    const unsigned char changed[4] = {1, 1, 0, 1};
    EXPECT_EQ(UserFtpChrootRename(changed, olds, users, 4), 0);
    EXPECT_EQ(harness::ReadFile(SZF_FTP_CHROOT), "carol\nzed\nrobert\n");
    // Nobody listed among the renames: the list is not rewritten.
    struct stat before{};
    stat(SZF_FTP_CHROOT, &before);
    const char *olds2[1] = {"alice"};
    EXPECT_EQ(UserFtpChrootRename(changed, olds2, users + 1, 1), 0);
    struct stat after{};
    stat(SZF_FTP_CHROOT, &after);
    EXPECT_EQ(after.st_ino, before.st_ino);
    // A folder at the list's path: the list cannot be read.
    unlink(SZF_FTP_CHROOT);
    mkdir(SZF_FTP_CHROOT, 0755);
    EXPECT_EQ(UserFtpChrootRename(changed, olds, users, 4), -1);
    for (KESTUSER *u : users) KESTUserFree(u);
}
