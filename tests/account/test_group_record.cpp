// The group record: one block grown in place, its packed text form with the
// members checked against the user database, and the local group-name rule.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "group_fixture.h"
#include "harness.h"
#include "kest/err.h"
#include "kest/group.h"

namespace {

// Copies the strings out, so the result stays valid after the group is grown or freed. The walk
// ends at the NULL entry, so a group without members needs an array holding just that terminator,
// not a null ppszMember.
std::vector<std::string> Members(const KESTGROUP *g)
{
    std::vector<std::string> out;
    for (char **m = g->ppszMember; *m != nullptr; ++m) out.emplace_back(*m);
    return out;
}

// Half-open range test: g itself is inside, g + cbAlloc is not. Only the address p is tested, not
// the end of a string that starts there.
bool Inside(const KESTGROUP *g, const void *p)
{
    auto b = reinterpret_cast<const char *>(g), x = static_cast<const char *>(p);
    return x >= b && x < b + g->cbAlloc;
}

TEST(GroupRecord, AllocDropsNobodyAndEmptyAndKeepsOrder)
{
    // Only the lower-case "nobody" is dropped and "Nobody" must survive, so that comparison is
    // case-sensitive.
    const char *members[] = {"zed", "nobody", "", "amy", "Nobody", nullptr};
    KESTGROUP *g = nullptr;
    ASSERT_EQ(0, KESTGroupAlloc2(&g, "staff", 65536, members));
    EXPECT_STREQ("staff", g->szName);
    EXPECT_EQ(65536u, g->gid);
    EXPECT_EQ(KEST_USER_TYPE_LOCAL, g->type);
    EXPECT_EQ((std::vector<std::string>{"zed", "amy", "Nobody"}), Members(g));
    EXPECT_TRUE(Inside(g, g->szName) && Inside(g, g->ppszMember) && Inside(g, g->ppszMember[2]));

    // Grown in place: a longer list moves nothing the caller must free.
    std::vector<std::string> many(50, std::string(40, 'm'));
    // Borrows the buffers of the strings in many, which must stay unchanged until the call below
    // has copied them.
    std::vector<const char *> ptrs;
    for (const auto &s : many) ptrs.push_back(s.c_str());
    ptrs.push_back(nullptr);
    // g goes in holding the first record, so pointers taken from the old block count as stale
    // after this call. The backslash in the name turns the type from LOCAL to DOMAIN.
    ASSERT_EQ(0, KESTGroupAlloc2(&g, "DOM\\Team", 0xFFFFFFFFu, ptrs.data()));
    EXPECT_EQ(KEST_USER_TYPE_DOMAIN, g->type);
    EXPECT_EQ(50u, Members(g).size());
    // 51 pointers are the 50 members and the NULL, 41 is 40 letters and a NUL, 9 is "DOM\Team" and
    // its NUL. With 8-byte pointers that makes 408 + 2050 + 9 = 2467 bytes beyond the struct.
    EXPECT_GE(g->cbAlloc, sizeof(KESTGROUP) + 51 * sizeof(char *) + 50 * 41 + 9);

    // Strings inside the block would move while being copied.
    const std::string before = g->szName;
    // The array itself lies outside the block and only its string lies inside, so the refusal has
    // to look at the member pointers and not just at the array.
    const char *inner[] = {g->ppszMember[0], nullptr};
    EXPECT_EQ(-1, KESTGroupAlloc2(&g, "x", 1, inner));
    EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
    const char *none[] = {nullptr};
    // The name is held to the same rule as the members. The refused call must leave the record as
    // it was, which the copy in before can prove.
    EXPECT_EQ(-1, KESTGroupAlloc2(&g, g->szName, 1, none));
    EXPECT_EQ(before, g->szName);
    KESTGroupFree(g);

    KESTGROUP *h = nullptr;
    // An array holding only NULL is a valid empty list, but a null array, a null name or a null
    // place for the result is refused.
    EXPECT_EQ(-1, KESTGroupAlloc2(&h, nullptr, 1, none));
    EXPECT_EQ(-1, KESTGroupAlloc2(&h, "g", 1, nullptr));
    EXPECT_EQ(-1, KESTGroupAlloc2(nullptr, "g", 1, none));
    EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
    KESTGroupFree(nullptr);
}

TEST(GroupRecord, Unpack)
{
    // Rows that fail use only rec, result and err; their other columns are fillers. A gid of
    // 4294967296 is 2^32, one more than 32 bits hold. "g:x:100" lacks the member field, which must
    // be there even when empty, and "g:x:100:a:b" has a field too many. An empty entry, as in
    // "a,,b", is skipped.
    struct Row {
        const char *rec;
        int result;
        unsigned err;
        const char *name;
        uint32_t gid;
        std::vector<std::string> members;
        KESTUSERTYPE type;
    } rows[] = {
        {"g:x:100:a,,b", 0, 0, "g", 100, {"a", "b"}, KEST_USER_TYPE_LOCAL},
        // Domain and LDAP records carry "-1": all ones on every host.
        {"DOM\\g:x:-1:", 0, 0, "DOM\\g", 0xFFFFFFFFu, {}, KEST_USER_TYPE_DOMAIN},
        {"g@ex.com:x:-1:", 0, 0, "g@ex.com", 0xFFFFFFFFu, {}, KEST_USER_TYPE_LDAP},
        {"g:x:0:nobody", 0, 0, "g", 0, {}, KEST_USER_TYPE_LOCAL},
        {"g:x:abc:", -1, ERR_BAD_FORMAT, "", 0, {}, 0},
        {"g:x:4294967296:", -1, ERR_BAD_FORMAT, "", 0, {}, 0},
        {"g:x:100", -1, ERR_BAD_FORMAT, "", 0, {}, 0},
        {"g:x:100:a:b", -1, ERR_BAD_FORMAT, "", 0, {}, 0},
        {"", -1, ERR_BAD_FORMAT, "", 0, {}, 0},
        {":x:100:a", -1, ERR_BAD_GROUP_NAME, "", 0, {}, 0},
    };
    for (const Row &r : rows) {
        KESTGROUP *g = nullptr;
        EXPECT_EQ(r.result, KESTGroupDBUnpack(r.rec, &g)) << r.rec;
        if (r.result != 0) {
            // Read before the second constructor runs, since that call fails too and sets the
            // error again.
            EXPECT_EQ(r.err, KLIBCErrGet()) << r.rec;
            EXPECT_EQ(nullptr, KESTGroupAllocFromDB(r.rec)) << r.rec;
        } else {
            // An ASSERT, because the lines below dereference g.
            ASSERT_NE(nullptr, g) << r.rec;
            EXPECT_STREQ(r.name, g->szName) << r.rec;
            EXPECT_EQ(r.gid, g->gid) << r.rec;
            EXPECT_EQ(r.members, Members(g)) << r.rec;
            EXPECT_EQ(r.type, g->type) << r.rec;
            // The constructor from a stored record gives the same.
            KESTGROUP *again = KESTGroupAllocFromDB(r.rec);
            ASSERT_NE(nullptr, again);
            EXPECT_EQ(r.members, Members(again));
            KESTGroupFree(again);
        }
        // Also reached after a failed unpack, where g may still be null; the free accepts that.
        KESTGroupFree(g);
    }
    EXPECT_EQ(nullptr, KESTGroupAllocFromDB(nullptr));
    EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
}

TEST(GroupRecord, PackFromUnixKeepsExistingAccountsAsStored)
{
    userfix::Files u;
    // Upper-cased, "ıııııııı" is "IIIIIIII": its stored spelling is twice as long.
    u.passwd += "\xC4\xB1\xC4\xB1\xC4\xB1\xC4\xB1\xC4\xB1\xC4\xB1\xC4\xB1\xC4\xB1:x:1030:100::/h:/bin/sh\n";
    groupfix::WriteFiles(groupfix::Files(), u);
    struct Row {
        const char *why;
        const char *name;
        uint32_t gid;
        std::vector<const char *> members;  // without the NULL
        bool nullMembers;
        const char *want;
    } rows[] = {
        {"unknown, nobody and a repeat dropped, stored spelling kept", "staff", 65536,
         {"ALICE", "ghost", "nobody", "admin", "Admin"}, false, "staff:x:65536:alice,admin"},
        {"a stored spelling longer than the member given", "g", 7, {"IIIIIIII", "alice"}, false,
         "g:x:7:\xC4\xB1\xC4\xB1\xC4\xB1\xC4\xB1\xC4\xB1\xC4\xB1\xC4\xB1\xC4\xB1,alice"},
        {"all ones printed -1", "DOM\\g", 0xFFFFFFFFu, {}, false, "DOM\\g:x:-1:"},
        {"no members", "g", 100, {}, false, "g:x:100:"},
        {"NULL member array", "g", 100, {}, true, "g:x:100:"},
    };
    for (const Row &r : rows) {
        // The copy adds the terminator that gr_mem needs, and it must outlive the pack call
        // because gr_mem points into it.
        std::vector<const char *> mem = r.members;
        mem.push_back(nullptr);
        struct group gr {};
        gr.gr_name = const_cast<char *>(r.name);
        // The pack must point gr_passwd at "x" instead of writing through it: this is a string
        // literal, and the password must not reach the record.
        gr.gr_passwd = const_cast<char *>("secret");
        gr.gr_gid = r.gid;
        gr.gr_mem = r.nullMembers ? nullptr : const_cast<char **>(mem.data());
        // A null buffer with size 0 asks the function to allocate; the caller then owns the buffer
        // and frees it.
        char *buf = nullptr;
        size_t cb = 0;
        int n = KESTGroupDBPackFromUnix(&gr, &buf, &cb);
        ASSERT_GT(n, 0) << r.why;
        EXPECT_EQ(std::string(r.want), buf) << r.why;
        // The return value counts the NUL: "g:x:100:" has 8 characters and gives 9.
        EXPECT_EQ(std::strlen(r.want) + 1, size_t(n)) << r.why;
        EXPECT_STREQ("x", gr.gr_passwd) << r.why;
        std::free(buf);
    }

    struct group gr {};
    gr.gr_name = const_cast<char *>("");
    char *buf = nullptr;
    size_t cb = 0;
    EXPECT_EQ(-1, KESTGroupDBPackFromUnix(&gr, &buf, &cb));
    EXPECT_EQ(ERR_BAD_GROUP_NAME, KLIBCErrGet());
    gr.gr_name = const_cast<char *>("g");
    buf = static_cast<char *>(std::malloc(4));
    EXPECT_EQ(-1, KESTGroupDBPackFromUnix(&gr, &buf, &cb));  // a buffer of size 0
    EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
    // A group entry among members cannot be checked without a group database.
    const char *at[] = {"@staff", nullptr};
    gr.gr_mem = const_cast<char **>(at);
    // The size now agrees with the 4 bytes allocated above, so the call gets past the buffer check
    // and reaches the members.
    cb = 4;
    EXPECT_EQ(-1, KESTGroupDBPackFromUnix(&gr, &buf, &cb));
    EXPECT_EQ(ERR_BAD_FORMAT, KLIBCErrGet());
    EXPECT_TRUE(harness::SyslogContains("KESTUserGetValidUserList() failed! kesterr=0x"));
    std::free(buf);
}

TEST(GroupRecord, NameRule)
{
    // Length is counted in code points, not bytes. A space or hyphen is legal inside a name but
    // not in front. The refused ':' and ',' separate fields and members in the packed record,
    // while '\' and '@' mark domain and LDAP names.
    struct Row {
        const char *name;
        int valid;
    } rows[] = {
        {"a.b_c-d e", 1},
        {"\xC3\xA9quipe", 1},                                         // non-ASCII letters
        {"123456789012345", 1},                                       // 15 characters
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
         1},                                                          // 15 code points, 30 bytes
        {"1234567890123456", 0},                                      // 16 characters
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
         0},                                                          // 16 code points
        {" lead", 0},
        {"-lead", 0},
        {"trail ", 0},
        {"a/b", 0},
        {"a:b", 0},
        {"a,b", 0},
        {"a\\b", 0},
        {"a@b", 0},
        {"", 0},
        {nullptr, 0},
        {"bad\xC3", 0},                                               // cut sequence
        {"\xC0\xAF", 0},                                              // overlong '/'
        {"\xED\xA0\x80", 0},                                          // surrogate
        {"staff\xC2\x85", 0},                                         // a C1 control (NEL)
    };
    // Streaming a null char pointer is not allowed, so the null row prints "NULL" instead.
    for (const Row &r : rows) EXPECT_EQ(r.valid, KESTGroupNameIsValid(r.name)) << (r.name ? r.name : "NULL");
}

}  // namespace
