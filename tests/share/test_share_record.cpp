// The shared-folder record: its block, its packed form and the check of a
// stored value, the record of an smb.conf section, and the share-name rules.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "harness.h"
#include "share_helpers.h"
#include "kest/err.h"
#include "kest/share.h"
#include "kest/szhash.h"
#include "../../sdk/share/src/share/share_internal.h"

using namespace sharetest;

namespace {

// Owns a string hash for one test. The setter gets the address of p, so p holds whatever table the
// last call left there and the destructor frees that one. Don't copy a Hash, since both copies
// would free the same table.
struct Hash {
    KLIBSZHASH *p = KLIBCSzHashAlloc(0);
    Hash(std::initializer_list<std::pair<const char *, const char *>> pairs)
    {
        for (auto &kv : pairs) KLIBCSzHashSetValue(&p, kv.first, kv.second);
    }
    ~Hash() { KLIBCSzHashFree(p); }
};

// Frees the record when the test body ends, also when a failed ASSERT returns early. Like Hash it
// must not be copied.
struct Rec {
    KESTSHARE *p;
    explicit Rec(KESTSHARE *q) : p(q) {}
    ~Rec() { KESTShareFree(p); }
};

// A valid input record which tests then spoil or extend in one place. The strings are borrowed
// from the caller and the four others stay NULL, so this is no block from KESTShareAlloc and must
// not be passed to KESTShareFree.
KESTSHARE Template(const char *name, const char *path)
{
    KESTSHARE t{};
    t.szName = const_cast<char *>(name);
    t.szPath = const_cast<char *>(path);
    t.fType = 2;
    t.fBrowseable = 1;
    t.lenEncKey = 32;
    return t;
}

// Golden values, written word by word in the host's byte order.
class Value {
public:
    // Starts with all bytes 0, so word 0 and any gap not written later already have their expected
    // value.
    explicit Value(size_t n) : b_(n, 0) {}
    // Neither writer checks its range: off + 4 here, and off plus the text and its NUL in Text,
    // must stay within the size given to the constructor.
    Value &Word(size_t off, uint32_t v)
    {
        std::memcpy(b_.data() + off, &v, 4);
        return *this;
    }
    Value &Text(size_t off, const char *sz)
    {
        std::memcpy(b_.data() + off, sz, std::strlen(sz) + 1);
        return *this;
    }
    const std::vector<uint8_t> &bytes() const { return b_; }
    std::vector<uint8_t> &bytes() { return b_; }

private:
    std::vector<uint8_t> b_;
};

// The packed value as a vector, so that a mismatch is reported byte by byte and the raw block is
// freed here. A refused record gives an empty vector, which equals no golden value.
std::vector<uint8_t> Packed(const KESTSHARE *p)
{
    void *v = KESTShareDBPack(p);
    if (v == nullptr) return {};
    uint32_t len;
    // The value carries its own total length in the word at 44, 121 for the full record; that is
    // how many bytes are copied out. memcpy reads the word without relying on alignment.
    std::memcpy(&len, static_cast<uint8_t *>(v) + 44, 4);
    std::vector<uint8_t> out(static_cast<uint8_t *>(v), static_cast<uint8_t *>(v) + len);
    KESTShareFree(v);
    return out;
}

// "Music" with all six strings: the strings from the image's end downwards
// in field order (image offsets in the comments; value = image + 4).
Value FullValue()
{
    // The strings with their NULs take 6 + 9 + 15 + 6 + 22 + 7 = 65 bytes. With 52 bytes of words
    // before them the image is 117 long, and with the leading word the value is 121.
    Value v(121);
    // Each offset is the one before it less the string's size: 117 - 6 = 111 for the name, 111 - 9
    // = 102 for the comment, then 87 for the path, 81 for the deny list, 59 for the read/write
    // list and 52 for the read-only list.
    v.Word(4, 111).Word(8, 102).Word(12, 87).Word(16, 81).Word(20, 59).Word(24, 52); // offsets
    // In order: fType, fBrowseable, ftpDisable, status, value length, image length and lenEncKey.
    v.Word(28, 1).Word(32, 1).Word(36, 5).Word(40, 0x120).Word(44, 121).Word(48, 117).Word(52, 32);
    v.Text(4 + 52, "@users").Text(4 + 59, "admin,@administrators").Text(4 + 81, "guest");
    v.Text(4 + 87, "/volume1/music").Text(4 + 102, "My music").Text(4 + 111, "Music");
    return v;
}

// The input that must pack to FullValue(). A change to any string or number here needs the
// matching offsets, lengths and words changed there, and the 65 in the BlockLayout test.
KESTSHARE FullTemplate()
{
    KESTSHARE t{};
    t.szName = const_cast<char *>("Music");
    t.szComment = const_cast<char *>("My music");
    t.szPath = const_cast<char *>("/volume1/music");
    t.szDenyList = const_cast<char *>("guest");
    t.szRWList = const_cast<char *>("admin,@administrators");
    t.szROList = const_cast<char *>("@users");
    t.fType = 1;
    t.fBrowseable = 1;
    t.ftpDisable = 5;
    t.status = 0x120;
    t.lenEncKey = 32;
    return t;
}

} // namespace

// A record is one allocation: the struct, then its strings, with the name ending at the last byte.
// One free therefore releases everything, and the string pointers must point into the block
// itself.
TEST(ShareAlloc, BlockLayout)
{
    KESTSHARE t = Template("pub", "/volume1/pub");
    t.szComment = const_cast<char *>(""); // empty and NULL are both not stored
    Rec r(KESTShareAlloc(&t));
    ASSERT_NE(nullptr, r.p);
    // "pub" takes 4 bytes with its NUL and "/volume1/pub" 13; the four absent strings add nothing.
    const size_t cb = sizeof(KESTSHARE) + 4 + 13;
    EXPECT_EQ(int32_t(cb), r.p->cbAlloc);
    EXPECT_EQ(int32_t(cb), r.p->cbSize);
    char *base = reinterpret_cast<char *>(r.p);
    // The last byte is the NUL of the name. Absent strings all point at it, so a reader gets ""
    // and never a NULL pointer from an allocated record.
    char *last = base + cb - 1;
    EXPECT_EQ(base + cb - 4, r.p->szName);
    // The path lies directly below the name: 4 + 13 = 17 bytes before the end.
    EXPECT_EQ(base + cb - 17, r.p->szPath);
    EXPECT_STREQ("pub", r.p->szName);
    EXPECT_STREQ("/volume1/pub", r.p->szPath);
    for (char *sz : {r.p->szComment, r.p->szDenyList, r.p->szRWList, r.p->szROList}) EXPECT_EQ(last, sz);
    EXPECT_EQ(0, *last);

    KESTSHARE full = FullTemplate();
    Rec f(KESTShareAlloc(&full));
    ASSERT_NE(nullptr, f.p);
    char *fb = reinterpret_cast<char *>(f.p);
    // Field order downwards from the end: name, comment, path, deny, rw, ro.
    EXPECT_EQ(fb + sizeof(KESTSHARE), f.p->szROList);
    // The read-only list, stored last, starts right behind the struct, so the order of addresses
    // is the reverse of the order of storing.
    EXPECT_LT(f.p->szROList, f.p->szRWList);
    EXPECT_LT(f.p->szRWList, f.p->szDenyList);
    EXPECT_LT(f.p->szDenyList, f.p->szPath);
    EXPECT_LT(f.p->szPath, f.p->szComment);
    EXPECT_LT(f.p->szComment, f.p->szName);
    EXPECT_STREQ("admin,@administrators", f.p->szRWList);
    EXPECT_EQ(1, f.p->fType);
    EXPECT_EQ(5, f.p->ftpDisable);
    EXPECT_EQ(0x120u, f.p->status);
    EXPECT_EQ(32, f.p->lenEncKey);
    EXPECT_EQ(int32_t(sizeof(KESTSHARE) + 65), f.p->cbSize);
}

// Each case is a good template with one thing wrong, so the expected error names the check that
// refused it.
TEST(ShareAlloc, Refusals)
{
    struct Case {
        const char *what;
        KESTSHARE t;
        unsigned err;
    };
    std::vector<Case> cases = {
        {"NULL name", Template(nullptr, "/volume1/x"), ERR_BAD_PARAMETERS},
        {"NULL path", Template("x", nullptr), ERR_BAD_PARAMETERS},
        {"bad name", Template("-x", "/volume1/x"), ERR_BAD_SHARE_NAME},
        {"empty name", Template("", "/volume1/x"), ERR_BAD_SHARE_NAME},
        {"relative path", Template("x", "volume1/x"), ERR_BAD_PATH},
        {"empty path", Template("x", ""), ERR_BAD_PATH},
        {"path ending in a backslash", Template("x", "/volume1/x\\"), ERR_BAD_PATH},
    };
    // The conditional picks one of three fields of the same type and is itself assignable, so a
    // single statement makes fType, fBrowseable or ftpDisable negative in turn.
    for (int field = 0; field < 3; ++field) {
        KESTSHARE t = Template("x", "/volume1/x");
        (field == 0 ? t.fType : field == 1 ? t.fBrowseable : t.ftpDisable) = -1;
        cases.push_back({"a negative word", t, ERR_BAD_PARAMETERS});
    }
    // A line break in any string would add lines to smb.conf.
    std::deque<std::string> texts;
    for (int field = 0; field < 6; ++field) {
        for (const char *brk : {"a\nb", "a\rb", "\n"}) {
            KESTSHARE t = FullTemplate();
            // Pointers to the fields let one loop put the bad text into any of the six; with three
            // texts each that makes 18 cases.
            char **rg[] = {&t.szName, &t.szComment, &t.szPath, &t.szDenyList, &t.szRWList, &t.szROList};
            // The cases keep raw pointers into these strings. A deque leaves its elements where
            // they are on push_back, while a growing vector would move them and leave the pointers
            // dangling. The path gets a leading slash so that it isn't refused as relative. For
            // the name the expected error is the one for bad parameters, so line breaks must be
            // looked for before the share-name rules.
            texts.push_back(field == 2 ? std::string("/") + brk : brk);
            *rg[field] = texts.back().data();
            cases.push_back({"a line break", t, ERR_BAD_PARAMETERS});
        }
    }
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Without the reset, an error left by the case before could pass for this one's.
        ResetErr();
        EXPECT_EQ(nullptr, KESTShareAlloc(&c.t));
        EXPECT_EQ(c.err, KLIBCErrGet());
    }
    ResetErr();
    EXPECT_EQ(nullptr, KESTShareAlloc(nullptr));
    EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
}

// Compares whole values, so a shift in the order, offsets or lengths of the stored form shows up
// even if pack and check were changed alike.
TEST(ShareDBPack, GoldenBytes)
{
    KESTSHARE full = FullTemplate();
    Rec r(KESTShareAlloc(&full));
    ASSERT_NE(nullptr, r.p);
    EXPECT_EQ(FullValue().bytes(), Packed(r.p));

    // Only name and path: 4 + 52 + 4 + 13 bytes, the empty strings at the last byte.
    KESTSHARE t = Template("pub", "/volume1/pub");
    t.status = 0x2;
    t.lenEncKey = 16;
    Rec p(KESTShareAlloc(&t));
    Value v(73);
    // The path fills image offsets 52 to 64 and the name 65 to 68. Offset 68, the name's NUL, then
    // serves the comment and the three lists.
    v.Word(4, 65).Word(8, 68).Word(12, 52).Word(16, 68).Word(20, 68).Word(24, 68);
    v.Word(28, 2).Word(32, 1).Word(36, 0).Word(40, 0x2).Word(44, 73).Word(48, 69).Word(52, 16);
    v.Text(4 + 52, "/volume1/pub").Text(4 + 65, "pub");
    EXPECT_EQ(v.bytes(), Packed(p.p));
    // The check must accept several strings sharing one offset, and an offset equal to the image's
    // last byte.
    EXPECT_EQ(0, ShareDBPackCheck(v.bytes().data(), v.bytes().size()));
}

// Packing must depend on the strings alone and not on the size of the block that holds them.
TEST(ShareDBPack, GrownBlockPacksTheSame)
{
    KESTSHARE full = FullTemplate();
    KESTSHARE *p = KESTShareAlloc(&full);
    ASSERT_NE(nullptr, p);
    // Grown in place as a reader reusing a block does: unused bytes after the strings.
    size_t old = size_t(p->cbAlloc), grown = old + 300;
    auto *q = static_cast<KESTSHARE *>(std::malloc(grown));
    ASSERT_NE(nullptr, q);
    // Filled with a nonzero pattern, so that spare bytes wrongly taken into the packed value would
    // differ from the golden bytes.
    std::memset(q, 0xA5, grown);
    std::memcpy(q, p, old);
    // The copied pointers still refer to the old block; each is moved to the same distance from
    // the start of the new one.
    auto rebase = [&](char *sz) { return reinterpret_cast<char *>(q) + (sz - reinterpret_cast<char *>(p)); };
    q->szName = rebase(p->szName);
    q->szComment = rebase(p->szComment);
    q->szPath = rebase(p->szPath);
    q->szDenyList = rebase(p->szDenyList);
    q->szRWList = rebase(p->szRWList);
    q->szROList = rebase(p->szROList);
    // Only cbAlloc grows. cbSize keeps the size in use, so the two differ here, unlike in a fresh
    // block.
    q->cbAlloc = int32_t(grown);
    EXPECT_EQ(FullValue().bytes(), Packed(q));
    // q came from malloc in this test and not from the library, so it goes back through free.
    std::free(q);
    KESTShareFree(p);

    ResetErr();
    EXPECT_EQ(nullptr, KESTShareDBPack(nullptr));
    EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
    // A bare template and not a block: packing has to refuse an empty name itself, even though
    // KESTShareAlloc would never produce such a record.
    KESTSHARE noName = Template("", "/volume1/x");
    EXPECT_EQ(nullptr, KESTShareDBPack(&noName));
}

// Every case starts from a value known to pass and breaks one rule, so a refusal can be traced to
// that rule. All of them must give the same error, ERR_BAD_FORMAT.
TEST(ShareDBPackCheck, DamagedValues)
{
    const std::vector<uint8_t> good = FullValue().bytes();
    ASSERT_EQ(0, ShareDBPackCheck(good.data(), good.size()));
    // Takes the bytes by value and returns the changed copy, so good stays intact and calls can be
    // nested to change several words.
    auto word = [](std::vector<uint8_t> b, size_t off, uint32_t v) {
        std::memcpy(b.data() + off, &v, 4);
        return b;
    };
    struct Case {
        const char *what;
        std::vector<uint8_t> b;
    };
    std::vector<Case> cases = {
        {"too short", std::vector<uint8_t>(good.begin(), good.begin() + 55)},
        {"56 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 56)},
        {"word 0 not zero", word(good, 0, 1)},
        {"value length + 1", word(good, 44, 122)},
        {"value length - 1", word(good, 44, 120)},
        {"image length + 1", word(good, 48, 118)},
        {"image length - 1", word(good, 48, 116)},
        {"negative fType", word(good, 28, uint32_t(-1))},
        {"negative fBrowseable", word(good, 32, uint32_t(-2))},
        {"negative ftpDisable", word(good, 36, 0x80000000u)},
    };
    // The six offset words start at byte 4. Valid offsets for this value run from 52, the first
    // byte after the words, to 116, the last byte of the image; 51 and 117 lie just outside.
    // 0xFFFFFFF0 would be -16 as a signed number and so pass a signed test of the upper bound
    // alone.
    for (size_t i = 0; i < 6; ++i) {
        cases.push_back({"offset 51", word(good, 4 + 4 * i, 51)});
        cases.push_back({"offset at the image's end", word(good, 4 + 4 * i, 117)});
        cases.push_back({"offset far out", word(good, 4 + 4 * i, 0xFFFFFFF0u)});
    }
    std::vector<uint8_t> noNul = good;
    // Absent strings point at the last byte and are read as "", so it has to be 0.
    noNul.back() = 'x';
    cases.push_back({"last byte not 0", noNul});
    // A cut value whose words still agree: the name lost its NUL.
    std::vector<uint8_t> cut(good.begin(), good.end() - 1);
    // The name's text lies in value bytes 115 to 119 and the byte cut off, 120, was its NUL. With
    // the lengths set to 120 and 116 the length checks agree, which leaves the missing terminator
    // as the reason to refuse.
    cut = word(word(word(cut, 44, 120), 48, 116), 4, 111);
    cases.push_back({"string without NUL", cut});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ResetErr();
        EXPECT_EQ(-1, ShareDBPackCheck(c.b.data(), c.b.size()));
        EXPECT_EQ(ERR_BAD_FORMAT, KLIBCErrGet());
    }
    ResetErr();
    // A missing value is the caller's mistake and has its own error, apart from damaged data.
    EXPECT_EQ(-1, ShareDBPackCheck(nullptr, 0));
    EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
}

TEST(ShareAllocFromConf, Table)
{
    WriteAccounts();
    harness::WriteFile("/etc.defaults/kestinfo.conf", "supportweb=\"yes\"\nmaxdisks=\"4\"\n");
    // The rows below are filled in by position, so the members' order matters: the section's name
    // and keys first, then the expected fields.
    struct Case {
        const char *what;
        const char *name;
        std::vector<std::pair<const char *, const char *>> pairs;
        int fType;
        int fBrowseable;
        unsigned status;
        int lenEncKey;
        int ftpDisable;
        const char *deny;
    };
    const std::vector<std::pair<const char *, const char *>> base = {{"path", "/volume1/s"}};
    // Puts the path in front of a row's own keys, because a section without a path is refused.
    auto with = [&](std::vector<std::pair<const char *, const char *>> more) {
        more.insert(more.begin(), base.begin(), base.end());
        return more;
    };
    // For fType an entry @users in a list comes first, with the deny list (4) ahead of the others;
    // otherwise guest ok and writeable decide, and if they give no answer it is 1. Entries match
    // as a whole, so @users2 doesn't count. The encryption key sets the low status bits and
    // overrides browseable: "show" gives 0x3 and visible, "hide" 0x2 and hidden. autodecrypt adds
    // 0x4, hence 0x6 with "yes". The six flag keys add 0x20 to 0x400, together 0x7E0, and the ftp
    // keys 1, 2 and 4.
    std::vector<Case> cases = {
        {"read-only list names @users", "s", with({{"read list", "@users,bob"}, {"write list", "alice"}}), 1, 1, 0,
         32, 0, ""},
        {"the deny list decides first", "s",
         with({{"read list", "@users,bob"}, {"write list", "alice"}, {"invalid users", "x, @users"}}), 4, 1, 0, 32, 0,
         "x,@users"},
        {"read/write list", "s", with({{"write list", " @users "}}), 2, 1, 0, 32, 0, ""},
        {"@users2 is another group", "s",
         with({{"write list", "@users2"}, {"guest ok", "yes"}, {"writeable", "no"}}), 1, 1, 0, 32, 0, ""},
        {"guest and writeable", "s", with({{"guest ok", "yes"}, {"writeable", "yes"}}), 2, 1, 0, 32, 0, ""},
        {"no guest, no writing", "s", with({{"guest ok", "no"}, {"writeable", "no"}}), 4, 1, 0, 32, 0, ""},
        {"(no, yes) is logged and read-only", "s", with({{"guest ok", "no"}, {"writeable", "yes"}}), 1, 1, 0, 32, 0,
         ""},
        {"forbidden replaces invalid users", "s",
         with({{"invalid users", "a"}, {"forbidden", "b"}, {"guest ok", "yes"}, {"writeable", "yes"}}), 2, 1, 0, 32,
         0, "b"},
        {"hidden", "s", with({{"browseable", "no"}}), 1, 0, 0, 32, 0, ""},
        {"browseable other than no", "s", with({{"browseable", "No"}}), 1, 1, 0, 32, 0, ""},
        {"encryption show beats browseable", "s", with({{"browseable", "no"}, {"encryption", "show"}}), 1, 1, 0x3, 32,
         0, ""},
        {"encryption yes", "s", with({{"browseable", "no"}, {"encryption", "yes"}}), 1, 1, 0x2, 32, 0, ""},
        {"encryption hide", "s", with({{"encryption", "hide"}}), 1, 0, 0x2, 32, 0, ""},
        {"encryption no", "s", with({{"encryption", "no"}}), 1, 0, 0x3, 32, 0, ""},
        {"encryption unknown keeps browseable", "s", with({{"browseable", "no"}, {"encryption", "maybe"}}), 1, 0, 0,
         32, 0, ""},
        {"lenEncKey without encryption", "s", with({{"lenEncKey", "16"}, {"autodecrypt", "yes"}}), 1, 1, 0, 32, 0,
         ""},
        {"lenEncKey and autodecrypt", "s",
         with({{"encryption", "yes"}, {"lenEncKey", "16"}, {"autodecrypt", "yes"}}), 1, 1, 0x6, 16, 0, ""},
        {"lenEncKey other than 16", "s", with({{"encryption", "yes"}, {"lenEncKey", "24"}}), 1, 1, 0x2, 32, 0, ""},
        {"a service share is never encrypted", "web", with({{"encryption", "yes"}, {"lenEncKey", "16"}}), 1, 1, 0x10,
         32, 0, ""},
        {"Photo from its name", "Photo", with({{"mediaindex", "no"}}), 1, 1, 0x20, 32, 0, ""},
        {"flag keys", "s",
         with({{"fileindex", "yes"}, {"mediaindex", "yes"}, {"edit kestacl", "yes"}, {"enable recycle bin", "yes"},
               {"recycle bin admin only", "yes"}, {"hide unreadable", "yes"}}),
         1, 1, 0x7E0, 32, 0, ""},
        {"flag values compare exactly", "s", with({{"fileindex", "Yes"}, {"hide unreadable", "1"}}), 1, 1, 0, 32, 0,
         ""},
        {"ftp keys", "s",
         with({{"ftp disable list", "yes"}, {"ftp disable modify", "yes"}, {"ftp disable download", "yes"}}), 1, 1, 0,
         32, 7, ""},
        {"one ftp key", "s", with({{"ftp disable modify", "yes"}, {"ftp disable download", "YES"}}), 1, 1, 0, 32, 2,
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        KLIBSZHASH *h = KLIBCSzHashAlloc(0);
        for (auto &kv : c.pairs) KLIBCSzHashSetValue(&h, kv.first, kv.second);
        Rec r(ShareAllocFromConf(c.name, h));
        // Freed before the checks: the record must have its own copies of the strings and not
        // point into the hash.
        KLIBCSzHashFree(h);
        ASSERT_NE(nullptr, r.p);
        EXPECT_STREQ(c.name, r.p->szName);
        EXPECT_STREQ("/volume1/s", r.p->szPath);
        EXPECT_EQ(c.fType, r.p->fType);
        EXPECT_EQ(c.fBrowseable, r.p->fBrowseable);
        EXPECT_EQ(c.status, r.p->status);
        EXPECT_EQ(c.lenEncKey, r.p->lenEncKey);
        EXPECT_EQ(c.ftpDisable, r.p->ftpDisable);
        EXPECT_STREQ(c.deny, r.p->szDenyList);
    }
    // Both fallbacks to read-only leave a trace in the log: guest ok "no" with writeable "yes",
    // and rows such as "hidden" where both keys are absent.
    EXPECT_TRUE(harness::SyslogContains("errno=32768 unknown error!! guest ok = no, writeable = yes"));
    EXPECT_TRUE(harness::SyslogContains("errno=3328 unknown error!! guest ok = NULL, writeable = NULL"));
}

TEST(ShareAllocFromConf, StringsAndRefusals)
{
    WriteAccounts();
    // The same hash serves the good call and two of the refusals below, so building a record must
    // neither change nor free it.
    Hash h({{"comment", "Songs"}, {"path", "/volume1/music"}, {"write list", "admin"}, {"read list", "bob,@x"}});
    Rec r(ShareAllocFromConf("music", h.p));
    ASSERT_NE(nullptr, r.p);
    EXPECT_STREQ("Songs", r.p->szComment);
    EXPECT_STREQ("admin", r.p->szRWList);
    EXPECT_STREQ("bob,@x", r.p->szROList);
    EXPECT_STREQ("", r.p->szDenyList);

    Hash empty({});
    Hash noPath({{"comment", "x"}});
    Hash badPath({{"path", "/volume1/x\\"}});
    // An empty hash and one without a path count as bad parameters, while a path that is there but
    // malformed gives ERR_BAD_PATH.
    struct Case {
        const char *name;
        const KLIBSZHASH *h;
        unsigned err;
    } cases[] = {
        {nullptr, h.p, ERR_BAD_PARAMETERS}, {"x", nullptr, ERR_BAD_PARAMETERS}, {"x", empty.p, ERR_BAD_PARAMETERS},
        {"x", noPath.p, ERR_BAD_PARAMETERS}, {"a/b", h.p, ERR_BAD_SHARE_NAME}, {"x", badPath.p, ERR_BAD_PATH},
    };
    for (const Case &c : cases) {
        ResetErr();
        EXPECT_EQ(nullptr, ShareAllocFromConf(c.name, c.h));
        EXPECT_EQ(c.err, KLIBCErrGet());
    }
}

// Three pairs have a meaning: yes/yes is 2, yes/no is 1 and no/no is 4. The words are compared
// exactly, so "Yes" is unknown.
TEST(ShareFTypeGetFromConf, Table)
{
    struct Case {
        const char *guest;
        const char *write;
        int result;
    } cases[] = {
        {"yes", "yes", 2}, {"yes", "no", 1}, {"no", "no", 4}, {"no", "yes", -1},
        {"Yes", "yes", -1}, {"yes", "", -1}, {nullptr, "yes", -1}, {"yes", nullptr, -1},
    };
    for (const Case &c : cases) {
        ResetErr();
        EXPECT_EQ(c.result, ShareFTypeGetFromConf(c.guest, c.write));
        // -1 has two causes told apart by the error: a NULL argument is a bad parameter, and two
        // strings that form no known pair are ERR_UNKNOWN.
        if (c.result < 0) {
            EXPECT_EQ(c.guest && c.write ? ERR_UNKNOWN : ERR_BAD_PARAMETERS, KLIBCErrGet());
        }
    }
}

TEST(ShareNames, IsShareName)
{
    // 32 characters of 3 bytes each, 96 bytes in all. It is accepted and one more letter is not,
    // so the limit of 32 counts characters and not bytes.
    const std::string kana32 = [] {
        std::string s;
        for (int i = 0; i < 32; ++i) s += "\xE3\x81\x82"; // HIRAGANA A
        return s;
    }();
    // The two ends of a name have different rules: a space is refused at either end, a dash only
    // at the front.
    struct Case {
        std::string name;
        int valid;
    } cases[] = {
        {"Music 2013.a-b_c", 1},
        {kana32, 1},
        {kana32 + "x", 0},
        {std::string(32, 'a'), 1},
        {std::string(33, 'a'), 0},
        {"", 0},
        {" a", 0},
        {"-a", 0},
        {"a ", 0},
        {"a-", 1},
        {"a/b", 0},
        {"a@b", 0},
        {"a+b", 0},
        {"a\tb", 0},
        {"\xC3\xA9t\xC3\xA9", 1},
        {"a\xC3", 0},     // cut sequence: not UTF-8
        {"\xFF\xFE", 0},  // not UTF-8
        // sections smb.conf reads as its own, in any case, and other folders
        {"global", 0},
        {"GLOBAL", 0},
        {"Printers", 0},
        {"home", 0},
        {"homes", 1},      // the home-folder service's share
        {"globals", 1},
        {".", 0},
        {"..", 0},
        {"...", 1},
    };
    for (const Case &c : cases) EXPECT_EQ(c.valid, BlKLIBIsShareName(c.name.c_str())) << c.name;
    EXPECT_EQ(0, BlKLIBIsShareName(nullptr));
}

// Without disks, names that would be 0 or 0x01 become 0x08, while the other types stay as they
// are. Names are compared in exact case here, so "web" is 0x01 but "Web" is 0, although the values
// in kestinfo.conf may be in any case, as "YES" shows.
TEST(ShareNames, TypeWithAndWithoutDisks)
{
    struct Case {
        const char *name;
        int withDisks;
        int diskless;
    } cases[] = {
        {"global", 0x02, 0x02},     {"homes", 0x02, 0x02},     {"home", 0x02, 0x02},
        {"printers", 0x02, 0x02},   {"Global", 0, 0x08},       {"@x", 0x02, 0x02},
        {"a@b", 0x02, 0x02},        {"@x@", 0, 0x08},          {"@", 0, 0x08},
        {"lost+found", 0x02, 0x02}, {"..", 0x02, 0x02},        {"usbshare1", 0x0A, 0x0A},
        {"usbshare", 0x0A, 0x0A},   {"usbbackup", 0x0A, 0x0A}, {"satabackup", 0x12, 0x12},
        {"satashare2-1", 0x12, 0x12}, {"web", 0x01, 0x08},     {"Web", 0, 0x08},
        {"music", 0x01, 0x08},      {"video", 0, 0x08},        {"photo", 0, 0x08},
        {"public", 0, 0x08},
    };
    // The service keys are the same in both rounds and only maxdisks changes, so no reset of the
    // support cache is needed between them.
    for (int diskless = 0; diskless < 2; ++diskless) {
        harness::WriteFile("/etc.defaults/kestinfo.conf", std::string("supportweb=\"yes\"\nsupportitunes=\"YES\"\n") +
                                                              (diskless ? "maxdisks=\"0\"\n" : "maxdisks=\"4\"\n"));
        for (const Case &c : cases)
            EXPECT_EQ(diskless ? c.diskless : c.withDisks, ShareNameTypeGet(c.name)) << c.name << " " << diskless;
    }
    ResetErr();
    EXPECT_EQ(-1, ShareNameTypeGet(nullptr));
    EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());

    // web without support.
    harness::WriteFile("/etc.defaults/kestinfo.conf", "supportweb=\"no\"\nmaxdisks=\"4\"\n");
    // The loop above has already cached web as supported; without the reset the new file would
    // have no effect and the type would still be 0x01.
    ShareServiceSupportCacheReset();
    EXPECT_EQ(0, ShareNameTypeGet("web"));
}

// An encrypted folder's name starts and ends with @, and a lone @ meets both conditions with one
// character.
TEST(ShareNames, EncryptDirAndDefaultStatus)
{
    struct {
        const char *name;
        int is;
    } dirs[] = {{"@", 1}, {"@a@", 1}, {"@a", 0}, {"a@", 0}, {"@a@b", 0}, {"@@", 1}, {nullptr, 0}};
    for (const auto &d : dirs) EXPECT_EQ(d.is, ShareNameIsEncryptDir(d.name)) << (d.name ? d.name : "NULL");

    // The photo service alone is on. "Photo" gets 0x20 from its name and 0x10 from the service,
    // together 0x30; "VIDEO" has just 0x20, and "homes" gets both bits with no key of its own
    // here. Case is ignored, unlike in ShareNameTypeGet.
    harness::WriteFile("/etc.defaults/kestinfo.conf", "supportphoto=\"yes\"\n");
    struct {
        const char *name;
        unsigned status;
    } names[] = {{"Photo", 0x30}, {"VIDEO", 0x20}, {"homes", 0x30}, {"web", 0}, {"pub", 0}, {nullptr, 0}};
    for (const auto &n : names) EXPECT_EQ(n.status, ShareDefaultStatusGet(n.name)) << (n.name ? n.name : "NULL");
}

// The selectors are single bits: 1 follows supportweb, 2 supportphoto and 8 netbkp. A combination
// such as 3 is not answered with either service but with 0.
TEST(ShareNames, SupportIsCachedUntilReset)
{
    harness::WriteFile("/etc.defaults/kestinfo.conf", "supportweb=\"yes\"\nnetbkp=\"Yes\"\n");
    EXPECT_EQ(1, ShareServiceSupportGet(1));
    EXPECT_EQ(1, ShareServiceSupportGet(8));
    EXPECT_EQ(0, ShareServiceSupportGet(2));
    EXPECT_EQ(0, ShareServiceSupportGet(3)); // not one selector
    EXPECT_EQ(0, ShareServiceSupportGet(64));
    harness::WriteFile("/etc.defaults/kestinfo.conf", "supportweb=\"no\"\nsupportphoto=\"yes\"\n");
    // Both old answers survive the new file, the "not supported" for 2 as well as the "supported"
    // for 1. Code that changes kestinfo.conf has to reset the cache before it asks again.
    EXPECT_EQ(1, ShareServiceSupportGet(1));
    EXPECT_EQ(0, ShareServiceSupportGet(2));
    ShareServiceSupportCacheReset();
    EXPECT_EQ(0, ShareServiceSupportGet(1));
    EXPECT_EQ(1, ShareServiceSupportGet(2));
}
