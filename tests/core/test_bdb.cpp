// Record store: put/get/delete, cursor walks, duplicates, metadata records,
// rebuild checks, bad store files and list records. Every store written is
// read back with db_dump185, the format's own dumper.
#include <fcntl.h>
#include <glob.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "../../sdk/core/src/bdb_internal.h"
#include "kestcore/bdb_head.h"
#include "kestcore/bdb_list.h"
#include "kestcore/bdb_stamp.h"
#include "kestcore/src_name.h"  // the name rotor.h reports under
#include "../../sdk/core/src/rotor.h"
#include "harness.h"
#include "kest/bdb.h"
#include "kest/byteorder.h"
#include "kest/err.h"
#include "kest/szlist.h"

namespace {

constexpr const char *kStore = "/var/lib/kest/test.db";

// The DB 1.85 runtime keeps an overflow item's length 0 on a 64-bit
// big-endian host (see ValuesOnOverflowPages): a store with items larger
// than a page is damaged there from the start.
constexpr bool kOverflowValuesWork = !(std::endian::native == std::endian::big && sizeof(size_t) == 8);

using Records = std::vector<std::pair<std::string, std::string>>;

// The records of a store file as db_dump185 prints them (raw bytes, in order).
Records Dump(const std::string &path)
{
    Records out;
    std::string cmd = "db_dump185 " + path + " 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    EXPECT_NE(nullptr, p);
    if (nullptr == p)
        return out;
    std::vector<std::string> lines;
    char buf[65536];
    bool fBody = false;
    while (fgets(buf, sizeof(buf), p)) {
        std::string line(buf);
        while (!line.empty() && ('\n' == line.back() || '\r' == line.back()))
            line.pop_back();
        if (!fBody) {
            fBody = line == "HEADER=END";
            continue;
        }
        if (line == "DATA=END")
            break;
        size_t i = line.find_first_not_of(' ');
        line = i == std::string::npos ? "" : line.substr(i);
        std::string bytes;
        for (size_t j = 0; j + 1 < line.size(); j += 2)
            bytes.push_back(char(std::stoi(line.substr(j, 2), nullptr, 16)));
        lines.push_back(bytes);
    }
    EXPECT_EQ(0, pclose(p)) << "db_dump185 failed on " << path;
    EXPECT_TRUE(fBody) << "no dump header for " << path;
    EXPECT_EQ(0u, lines.size() % 2);
    for (size_t i = 0; i + 1 < lines.size(); i += 2)
        out.emplace_back(lines[i], lines[i + 1]);
    return out;
}

// The scrambler is its own inverse: unscrambles a stored value.
std::string Unscramble(const std::string &stored)
{
    DBT in = {const_cast<char *>(stored.data()), stored.size()};
    std::string out(stored.size(), '\0');
    size_t cb = out.size();
    EXPECT_EQ(0, KLIBCBdbDbtEncode(&in, reinterpret_cast<uint8_t *>(out.data()), &cb));
    return out;
}

std::string Key(const char *sz) { return std::string(sz, strlen(sz) + 1); }

class Bdb : public ::testing::Test {
protected:
    void SetUp() override
    {
        mkdir("/var/lib/kest", 0755);
        unlink(kStore);
    }
    KLIBBDB *Open(int type = 0)
    {
        KLIBBDB *p = KLIBCBdbOpen(kStore, O_RDWR | O_CREAT, type);
        EXPECT_NE(nullptr, p);
        return p;
    }
    int Set(KLIBBDB *p, const std::string &key, const std::string &value)
    {
        return KLIBCBdbSet(p, key.data(), key.size(), value.data(), value.size());
    }
    std::string Get(KLIBBDB *p, const std::string &key)
    {
        char *pBuf = nullptr;
        size_t cb = 0;
        std::string v;
        if (0 == KLIBCBdbGet(p, key.data(), key.size(), &pBuf, &cb))
            v.assign(pBuf, cb);
        else
            v = "<none>";
        KLIBCBdbFree(pBuf);
        return v;
    }
    // Every record of a cursor walk: first mode, then the step mode.
    Records Walk(KLIBBDB *p, int fSkip, unsigned first, unsigned step)
    {
        Records out;
        char *pKey = nullptr, *pVal = nullptr;
        size_t cbKey = 0, cbVal = 0;
        EXPECT_EQ(0, KLIBCBdbCursorSetType(p, first));
        while (0 == KLIBCBdbCursorGet(p, fSkip, &pKey, &cbKey, &pVal, &cbVal)) {
            out.emplace_back(std::string(pKey, cbKey), std::string(pVal, cbVal));
            EXPECT_EQ('\0', pKey[cbKey]) << "keys come back NUL-terminated";
            if (p->uiCursorMode == first) {
                EXPECT_EQ(0, KLIBCBdbCursorSetType(p, step));
            }
            if (out.size() > 100)
                break;
        }
        EXPECT_EQ(ERR_DB_END, KLIBCErrGet());
        KLIBCBdbFree(pKey);
        KLIBCBdbFree(pVal);
        return out;
    }
};

TEST_F(Bdb, PutGetDeleteAndTheFileAsDumped)
{
    // Values of every size class: one byte, binary, above the scratch buffer
    // on the stack (larger than a page: ValuesOnOverflowPages).
    const std::vector<std::pair<std::string, std::string>> kRecords = {
        {Key("a"), "x"},
        {Key("admin"), Key("secret value")},
        {Key("binary"), std::string("\0\1\2\xff\xfe", 5)},
        {Key("copy-of-admin"), Key("secret value")},
        {Key("medium"), std::string(300, 'm')},
        {std::string("raw-key-no-nul"), "v"},
    };
    KLIBBDB *p = Open();
    ASSERT_NE(nullptr, p);
    for (const auto &[k, v] : kRecords)
        ASSERT_EQ(0, Set(p, k, v)) << k;
    for (const auto &[k, v] : kRecords)
        EXPECT_EQ(v, Get(p, k)) << k;
    ASSERT_EQ(0, Set(p, Key("a"), "replaced"));
    EXPECT_EQ("replaced", Get(p, Key("a")));

    EXPECT_EQ(0, KLIBCBdbDelete(p, Key("medium").data(), Key("medium").size()));
    char *pBuf = reinterpret_cast<char *>(0x1);  // must stay as it was
    size_t cb = 77;
    EXPECT_EQ(-1, KLIBCBdbGet(p, Key("medium").data(), Key("medium").size(), &pBuf, &cb));
    EXPECT_EQ(ERR_NOT_FOUND, KLIBCErrGet());
    EXPECT_EQ(reinterpret_cast<char *>(0x1), pBuf);
    EXPECT_EQ(77u, cb);
    EXPECT_EQ(-1, KLIBCBdbDelete(p, Key("medium").data(), Key("medium").size()));
    EXPECT_EQ(ERR_NOT_FOUND, KLIBCErrGet());
    EXPECT_EQ(0, KLIBCBdbClose(p));

    std::map<std::string, std::string> expect(kRecords.begin(), kRecords.end());
    expect.erase(Key("medium"));
    expect[Key("a")] = "replaced";
    Records dump = Dump(kStore);
    ASSERT_EQ(expect.size(), dump.size());
    size_t i = 0;
    for (const auto &[k, v] : expect) {  // B-tree order is byte order
        EXPECT_EQ(k, dump[i].first);
        EXPECT_NE(v, dump[i].second) << "values are stored scrambled: " << k;
        EXPECT_EQ(v.size(), dump[i].second.size());
        EXPECT_EQ(v, Unscramble(dump[i].second)) << k;
        ++i;
    }
    // No per-record salt: equal values are stored equal.
    std::map<std::string, std::string> stored(dump.begin(), dump.end());
    EXPECT_EQ(stored[Key("admin")], stored[Key("copy-of-admin")]);

    struct stat st;
    ASSERT_EQ(0, stat(kStore, &st));
    EXPECT_EQ(0644u, st.st_mode & 07777) << "stores are never world-writable";
}

TEST_F(Bdb, ValuesOnOverflowPages)
{
    if (std::endian::native == std::endian::big && sizeof(size_t) == 8)
        GTEST_SKIP() << "the DB 1.85 runtime stores and reads an overflow value's 32-bit length through "
                        "a 64-bit size_t: on a 64-bit big-endian host it keeps length 0 (not so on "
                        "the 32-bit appliance)";
    std::string big(5000, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = char(i * 7 + 3);
    KLIBBDB *p = Open();
    ASSERT_NE(nullptr, p);
    ASSERT_EQ(0, Set(p, Key("big"), big));
    ASSERT_EQ(0, Set(p, Key("small"), "s"));
    EXPECT_EQ(big, Get(p, Key("big")));
    EXPECT_EQ(0, KLIBCBdbClose(p));
    Records dump = Dump(kStore);
    ASSERT_EQ(2u, dump.size());
    EXPECT_EQ(Key("big"), dump[0].first);
    EXPECT_EQ(big, Unscramble(dump[0].second));
}

TEST_F(Bdb, CreatedStoreIsNeverWorldWritable)
{
    umask(0);
    KLIBBDB *p = Open();
    ASSERT_NE(nullptr, p);
    ASSERT_EQ(0, Set(p, Key("k"), "v"));
    ASSERT_EQ(0, KLIBCBdbClose(p));
    struct stat st;
    ASSERT_EQ(0, stat(kStore, &st));
    EXPECT_EQ(0644u, st.st_mode & 07777);
    chmod(kStore, 0600);  // reopening keeps what the owner chose
    p = KLIBCBdbOpen(kStore, O_RDWR, 0);
    ASSERT_NE(nullptr, p);
    KLIBCBdbClose(p);
    ASSERT_EQ(0, stat(kStore, &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
}

TEST_F(Bdb, ScramblerGoldenVector)
{
    // Pinned: stores written by every build must stay readable.
    const std::string plain = "kest record store value";
    const std::string golden =
        "\x48\x88\xaa\x8d\x21\x8b\x42\xd8\x88\x05\x40\x9b\x0b\xe8\xdd\xe6\x9c\x87\xfb\x33\x07\xfd\xf8";
    EXPECT_EQ(golden, Unscramble(plain));
    EXPECT_EQ(plain, Unscramble(golden));
    // Across the block boundary (position and block counters).
    std::string zeros(600, '\0');
    std::string s = Unscramble(zeros);
    unsigned h = 0;
    for (unsigned char c : s)
        h = h * 31 + c;
    EXPECT_EQ(4250446886u, h);
    EXPECT_EQ(0xbe, uint8_t(s[0]));
    EXPECT_EQ(0xe5, uint8_t(s[256]));
    EXPECT_EQ(0x8e, uint8_t(s[599]));
    EXPECT_EQ(zeros, Unscramble(s));
}

TEST_F(Bdb, ScramblerTablesGiveTheSameBytes)
{
    // Once a process has scrambled more than 64 KiB the encoder switches to
    // lookup tables: the pinned vectors must come out the same afterwards.
    std::mt19937 rng(7);
    std::string big(70000, '\0');  // more than 256 blocks: the block number wraps
    for (char &c : big)
        c = char(rng());
    const std::string first = Unscramble(big);  // the tables are built during or after this one
    EXPECT_EQ(big, Unscramble(first));
    EXPECT_EQ(first, Unscramble(big));
    // The reference machine agrees at every length around the block edges.
    KRotor r;
    KRotorFromSeed(r, "abcdefghijklm", 123u);
    auto *t = new KRotorTables;
    KRotorTablesBuild(r, *t);
    for (size_t n : {size_t(0), size_t(1), size_t(255), size_t(256), size_t(257), size_t(513), big.size()}) {
        std::string a(n, '\0'), b(n, '\0');
        KRotorApply(r, reinterpret_cast<const uint8_t *>(big.data()), reinterpret_cast<uint8_t *>(a.data()), n);
        KRotorApplyTables(r, *t, reinterpret_cast<const uint8_t *>(big.data()), reinterpret_cast<uint8_t *>(b.data()),
                          n);
        EXPECT_EQ(a, b) << n;
    }
    delete t;
    const std::string plain = "kest record store value";
    EXPECT_EQ("\x48\x88\xaa\x8d\x21\x8b\x42\xd8\x88\x05\x40\x9b\x0b\xe8\xdd\xe6\x9c\x87\xfb\x33\x07\xfd\xf8",
              Unscramble(plain));
    std::string s = Unscramble(std::string(600, '\0'));
    unsigned h = 0;
    for (unsigned char c : s)
        h = h * 31 + c;
    EXPECT_EQ(4250446886u, h);
}

// The first place where two byte strings differ, -1 when they are equal
// (keeps a failure's report short).
long FirstDifference(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return long(std::min(a.size(), b.size()));
    auto m = std::mismatch(a.begin(), a.end(), b.begin());
    return m.first == a.end() ? -1 : long(m.first - a.begin());
}

TEST_F(Bdb, ScramblerTablesAgreeForEveryByteAtEveryPlace)
{
    // An output byte depends only on its input byte, its place in the block
    // and the block number modulo 256: 256 runs of 65,536 equal bytes cover
    // every case, through the encoder (on tables after the first 64 KiB) against
    // the step-by-step machine of the same key.
    KRotor r;
    ASSERT_EQ(0, KRotorBuild(r, kRotorBdb));
    std::mt19937 rng(11);
    std::string in(2 * 65536 + 300, '\0'), want(in.size(), '\0');
    for (char &c : in)
        c = char(rng());
    const std::string warm = Unscramble(in);  // past 64 KiB: the tables from here on
    KRotorApply(r, reinterpret_cast<const uint8_t *>(in.data()), reinterpret_cast<uint8_t *>(want.data()), in.size());
    EXPECT_EQ(-1, FirstDifference(want, warm));  // the block number wraps twice
    EXPECT_EQ(-1, FirstDifference(want, Unscramble(in)));
    in.resize(65536);
    want.resize(65536);
    for (unsigned x = 0; x < 256; ++x) {
        std::fill(in.begin(), in.end(), char(x));
        KRotorApply(r, reinterpret_cast<const uint8_t *>(in.data()), reinterpret_cast<uint8_t *>(want.data()), in.size());
        ASSERT_EQ(-1, FirstDifference(want, Unscramble(in))) << "byte " << x;
    }
}

TEST_F(Bdb, ScramblerKeyFromTheRootOnlySettingsFile)
{
    // The tables are built once per process: this test runs alone in its own.
    harness::WriteFile("/etc/kestcipher.conf", "bdb_key=unit-own\n", 0600);
    const std::string plain = "kest record store value";
    const std::string golden =
        "\x48\x88\xaa\x8d\x21\x8b\x42\xd8\x88\x05\x40\x9b\x0b\xe8\xdd\xe6\x9c\x87\xfb\x33\x07\xfd\xf8";
    KLIBBDB *p = Open();
    ASSERT_NE(nullptr, p);
    ASSERT_EQ(0, Set(p, Key("k"), plain));
    EXPECT_EQ(plain, Get(p, Key("k")));
    ASSERT_EQ(0, KLIBCBdbClose(p));
    Records dump = Dump(kStore);
    ASSERT_EQ(1u, dump.size());
    EXPECT_NE(golden, dump[0].second);
    EXPECT_EQ(plain, Unscramble(dump[0].second));
}

TEST_F(Bdb, ScramblerRefusesShortOutput)
{
    DBT in = {const_cast<char *>("abcdef"), 6};
    uint8_t out[8];
    size_t cb = 5;
    EXPECT_EQ(-1, KLIBCBdbDbtEncode(&in, out, &cb));
    EXPECT_TRUE(harness::SyslogContains("iLen is not enough!!"));
    EXPECT_EQ(-1, KLIBCBdbDbtEncode(&in, nullptr, &cb));
    EXPECT_TRUE(harness::SyslogContains("Invaild Argument (((void *)0) != ppData)=[0]"));
    EXPECT_EQ(-1, KLIBCBdbDbtEncode(&in, out, nullptr));
    EXPECT_TRUE(harness::SyslogContains("Invaild Argument (NULL != pcbData)=[0]"));
    EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
}

TEST_F(Bdb, DuplicateKeysAndSingleMetadataRecords)
{
    KLIBBDB *p = Open(KLIBBDB_TYPE_DUP);
    ASSERT_NE(nullptr, p);
    ASSERT_EQ(0, Set(p, Key("member"), "one"));
    ASSERT_EQ(0, Set(p, Key("member"), "two"));
    ASSERT_EQ(0, Set(p, Key("#meta"), "first"));
    ASSERT_EQ(0, Set(p, Key("#meta"), "second"));
    ASSERT_EQ(0, KLIBCBdbConfSyncTimeSet(p, 10));
    ASSERT_EQ(0, KLIBCBdbConfSyncTimeSet(p, 20));
    EXPECT_EQ(0, KLIBCBdbIsNeedToRebuild(p, 20));
    Records all = Walk(p, 0, KLIBBDB_CURSOR_FIRST, KLIBBDB_CURSOR_NEXT);
    std::multimap<std::string, std::string> m(all.begin(), all.end());
    EXPECT_EQ(2u, m.count(Key("member")));
    EXPECT_EQ(1u, m.count(Key("#meta")));
    EXPECT_EQ("second", m.find(Key("#meta"))->second);
    EXPECT_EQ(1u, m.count(KLIBBDB_KEY_SYNC_TIME));
    // Deleting removes every record of the key.
    EXPECT_EQ(0, KLIBCBdbDelete(p, Key("member").data(), Key("member").size()));
    EXPECT_EQ("<none>", Get(p, Key("member")));
    ASSERT_EQ(0, Set(p, Key("member"), "three"));
    ASSERT_EQ(0, Set(p, Key("member"), "four"));
    ASSERT_EQ(0, KLIBCBdbClose(p));

    Records dump = Dump(kStore);
    std::multimap<std::string, std::string> d;
    for (const auto &[k, v] : dump)
        d.emplace(k, Unscramble(v));
    EXPECT_EQ(4u, d.size());
    EXPECT_EQ(2u, d.count(Key("member")));
    EXPECT_EQ(1u, d.count(Key("#meta")));
    EXPECT_EQ(1u, d.count(KLIBBDB_KEY_SYNC_TIME));

    // A store without the duplicates type replaces.
    unlink(kStore);
    p = Open(0);
    ASSERT_EQ(0, Set(p, Key("member"), "one"));
    ASSERT_EQ(0, Set(p, Key("member"), "two"));
    ASSERT_EQ(0, KLIBCBdbClose(p));
    dump = Dump(kStore);
    ASSERT_EQ(1u, dump.size());
    EXPECT_EQ("two", Unscramble(dump[0].second));
}

TEST_F(Bdb, CursorWalksAndMetadataSkipping)
{
    KLIBBDB *p = Open();
    ASSERT_NE(nullptr, p);
    // A fresh handle reads forward from the first record; an empty store ends at once.
    char *pKey = nullptr, *pVal = nullptr;
    size_t cbKey = 0, cbVal = 0;
    EXPECT_EQ(KLIBBDB_CURSOR_NEXT, p->uiCursorMode);
    EXPECT_EQ(-1, KLIBCBdbCursorGet(p, 1, &pKey, &cbKey, &pVal, &cbVal));
    EXPECT_EQ(ERR_DB_END, KLIBCErrGet());

    ASSERT_EQ(0, Set(p, Key("alpha"), "1"));
    ASSERT_EQ(0, Set(p, Key("beta"), "2"));
    ASSERT_EQ(0, Set(p, Key("gamma"), "3"));
    ASSERT_EQ(0, KLIBCBdbConfSyncTimeSet(p, 1234));
    ASSERT_EQ(0, KLIBCBdbDeprecatedSet(p, 1));
    harness::WriteFile("/etc/source.conf", "x=1\n");
    ASSERT_EQ(0, KLIBCBdbFileSyncTimeSet(p, "/etc/source.conf"));

    const Records kOrdinary = {{Key("alpha"), "1"}, {Key("beta"), "2"}, {Key("gamma"), "3"}};
    EXPECT_EQ(kOrdinary, Walk(p, 1, KLIBBDB_CURSOR_FIRST, KLIBBDB_CURSOR_NEXT));
    Records back = Walk(p, 1, KLIBBDB_CURSOR_LAST, KLIBBDB_CURSOR_PREV);
    EXPECT_EQ(Records(kOrdinary.rbegin(), kOrdinary.rend()), back);

    // Without skipping, the metadata records ('#' sorts first) come too; the
    // sync-time key, stored without a NUL, comes back terminated.
    Records all = Walk(p, 0, KLIBBDB_CURSOR_FIRST, KLIBBDB_CURSOR_NEXT);
    ASSERT_EQ(7u, all.size());
    EXPECT_EQ(Key(KLIBBDB_KEY_DEPRECATED), all[0].first);
    EXPECT_EQ(Key("#KEST@SYNC@STAT@/etc/source.conf"), all[1].first);
    EXPECT_EQ(std::string(KLIBBDB_KEY_SYNC_TIME), all[2].first);
    EXPECT_EQ(Key("#KEST@SYNC@TIME@/etc/source.conf"), all[3].first);
    uint32_t t = 0;
    memcpy(&t, all[2].second.data(), 4);
    EXPECT_EQ(1234u, t);

    // Positioning at a metadata key with skipping moves on to the next
    // ordinary record instead of reading the same one forever.
    std::string start = KLIBBDB_KEY_SYNC_TIME;
    pKey = static_cast<char *>(malloc(start.size() + 1));
    memcpy(pKey, start.c_str(), start.size() + 1);
    cbKey = start.size();
    ASSERT_EQ(0, KLIBCBdbCursorSetType(p, KLIBBDB_CURSOR_SET));
    ASSERT_EQ(0, KLIBCBdbCursorGet(p, 1, &pKey, &cbKey, &pVal, &cbVal));
    EXPECT_STREQ("alpha", pKey);
    EXPECT_STREQ("1", pVal);
    ASSERT_EQ(0, KLIBCBdbCursorGet(p, 1, &pKey, &cbKey, &pVal, &cbVal));
    EXPECT_STREQ("beta", pKey);
    // Positioning at an ordinary key.
    memcpy(pKey, "gamma", 6);
    cbKey = 6;
    ASSERT_EQ(0, KLIBCBdbCursorSetType(p, KLIBBDB_CURSOR_SET));
    ASSERT_EQ(0, KLIBCBdbCursorGet(p, 1, &pKey, &cbKey, &pVal, &cbVal));
    EXPECT_STREQ("gamma", pKey);
    EXPECT_EQ(6u, cbKey);
    KLIBCBdbFree(pKey);
    KLIBCBdbFree(pVal);

    for (unsigned bad : {0u, 6u}) {
        EXPECT_EQ(-1, KLIBCBdbCursorSetType(p, bad));
        EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
    }
    EXPECT_EQ(-1, KLIBCBdbCursorSetType(nullptr, 2));
    ASSERT_EQ(0, KLIBCBdbClose(p));
    EXPECT_EQ(7u, Dump(kStore).size());
}

// Keys and values come back through the caller's reused buffers, each ending
// with its NUL where it ends, also after a longer one: walks without the skip
// flag (the metadata records first, "#KEST@SYNC@TIME" stored without a NUL),
// forward and backward, with the size word as the walk hands it back and as
// a caller keeping the buffer's room there.
TEST_F(Bdb, ReusedBuffersEndEachKeyAndValueWithItsNul)
{
    KLIBBDB *p = Open();
    ASSERT_NE(nullptr, p);
    ASSERT_EQ(0, KLIBCBdbConfSyncTimeSet(p, 0x41414141));
    ASSERT_EQ(0, KLIBCBdbDeprecatedSet(p, 0x42424242));
    // Falling lengths in key order, with and without a stored NUL.
    const Records kRecords = {
        {Key("#KEST@SYNC@TI"), "m1"}, {"#KEST@SYNC@T", "m2"}, {"#KEST@SY", "m3"},
        {Key(("a" + std::string(40, 'x')).c_str()), std::string(40, 'v')}, {"b" + std::string(20, 'x'), std::string(20, 'v')},
        {Key("c2345"), "v5"}, {"d23", "v"}, {Key("e"), "w"},
    };
    for (const auto &[k, v] : kRecords) ASSERT_EQ(0, Set(p, k, v)) << k;
    for (unsigned first : {unsigned(KLIBBDB_CURSOR_FIRST), unsigned(KLIBBDB_CURSOR_LAST)}) {
        for (bool room : {false, true}) {
            SCOPED_TRACE(std::string(first == KLIBBDB_CURSOR_FIRST ? "forward" : "backward") +
                         (room ? ", room in the size word" : ", length in the size word"));
            char *pKey = nullptr, *pVal = nullptr;
            size_t cbKey = 0, cbVal = 0, roomKey = 0, roomVal = 0;
            size_t n = 0;
            ASSERT_EQ(0, KLIBCBdbCursorSetType(p, first));
            for (;; ++n) {
                if (room && pKey != nullptr) {
                    cbKey = roomKey;
                    cbVal = roomVal;
                }
                if (0 != KLIBCBdbCursorGet(p, 0, &pKey, &cbKey, &pVal, &cbVal)) break;
                roomKey = std::max(roomKey, cbKey + 1);
                roomVal = std::max(roomVal, cbVal + 1);
                const std::string key(pKey, cbKey);
                EXPECT_EQ('\0', pKey[cbKey]) << key;
                EXPECT_EQ(strnlen(key.data(), key.size()), strlen(pKey)) << key;
                EXPECT_EQ('\0', pVal[cbVal]) << key;
                EXPECT_EQ(cbVal, strlen(pVal)) << key; // the metadata values too: "AAAA", "BBBB"
                if (n == 0) {
                    ASSERT_EQ(0, KLIBCBdbCursorSetType(p, first == KLIBBDB_CURSOR_FIRST ? KLIBBDB_CURSOR_NEXT
                                                                                          : KLIBBDB_CURSOR_PREV));
                }
            }
            EXPECT_EQ(ERR_DB_END, KLIBCErrGet());
            EXPECT_EQ(kRecords.size() + 2, n);
            KLIBCBdbFree(pKey);
            KLIBCBdbFree(pVal);
        }
    }
    EXPECT_EQ(0, KLIBCBdbClose(p));
}

// A store opened without following links is reached through its descriptor's
// /proc name. Without /proc the store is there all the same: the open fails
// with ERR_SYSTEM (not "does not exist", which would have callers rebuild it)
// and one log line naming that name and the errno; the store stays as it was.
TEST_F(Bdb, StoreThatCannotBeReachedIsNoMissingStore)
{
    KLIBBDB *p = Open();
    ASSERT_NE(nullptr, p);
    ASSERT_EQ(0, Set(p, Key("alpha"), "1"));
    ASSERT_EQ(0, KLIBCBdbClose(p));
    const std::string before = harness::ReadFile(kStore);
    ASSERT_EQ(0, mount("none", "/proc", "tmpfs", 0, nullptr));
    const size_t logFrom = harness::SyslogLines().size();
    KLIBCErrSetCode(0);
    p = KLIBCBdbOpen(kStore, O_RDWR | O_NOFOLLOW, 0);
    const unsigned err = KLIBCErrGet();
    ASSERT_EQ(0, umount2("/proc", MNT_DETACH));
    EXPECT_EQ(nullptr, p);
    EXPECT_EQ(unsigned(ERR_SYSTEM), err);
    const std::vector<std::string> lines = harness::SyslogLines();
    ASSERT_EQ(logFrom + 1, lines.size());
    EXPECT_NE(std::string::npos, lines[logFrom].find("/proc/self/fd/")) << lines[logFrom];
    EXPECT_NE(std::string::npos, lines[logFrom].find("errno=2/")) << lines[logFrom];
    EXPECT_NE(std::string::npos, lines[logFrom].find(kStore)) << lines[logFrom];
    EXPECT_EQ(before, harness::ReadFile(kStore));
    // With /proc back the same open works.
    p = KLIBCBdbOpen(kStore, O_RDWR | O_NOFOLLOW, 0);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ("1", Get(p, Key("alpha")));
    EXPECT_EQ(0, KLIBCBdbClose(p));
}

TEST_F(Bdb, SyncTimeAndDeprecatedFlag)
{
    KLIBBDB *p = Open();
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(-1, KLIBCBdbIsNeedToRebuild(p, 100));
    EXPECT_EQ(ERR_NOT_FOUND, KLIBCErrGet());
    char *pBuf = nullptr;
    EXPECT_EQ(-1, KLIBCBdbConfSyncTimeGet(p, &pBuf));
    EXPECT_EQ(ERR_NOT_FOUND, KLIBCErrGet());

    // Never set: not deprecated, and that is no failure.
    KLIBCErrSet(ERR_NONE, nullptr, 0);
    EXPECT_EQ(0, KLIBCBdbDeprecatedGet(p));
    EXPECT_EQ(ERR_NONE, KLIBCErrGet());
    ASSERT_EQ(0, KLIBCBdbDeprecatedSet(p, 1));
    EXPECT_EQ(1, KLIBCBdbDeprecatedGet(p));
    ASSERT_EQ(0, KLIBCBdbDeprecatedSet(p, 0));
    EXPECT_EQ(0, KLIBCBdbDeprecatedGet(p));

    ASSERT_EQ(0, KLIBCBdbConfSyncTimeSet(p, 1700000000));
    EXPECT_EQ(0, KLIBCBdbIsNeedToRebuild(p, 1700000000));
    EXPECT_EQ(1, KLIBCBdbIsNeedToRebuild(p, 1700000001));
    ASSERT_EQ(0, KLIBCBdbConfSyncTimeGet(p, &pBuf));
    uint32_t t = 0;
    memcpy(&t, pBuf, 4);
    EXPECT_EQ(1700000000u, t);
    KLIBCBdbFree(pBuf);

    EXPECT_EQ(-1, KLIBCBdbIsNeedToRebuild(nullptr, 1));
    EXPECT_TRUE(harness::SyslogContains("Invaild Argument (((void *)0) != pDb)=[0]"));
    EXPECT_EQ(-1, KLIBCBdbDeprecatedGet(nullptr));
    ASSERT_EQ(0, KLIBCBdbClose(p));

    Records dump = Dump(kStore);
    ASSERT_EQ(2u, dump.size());
    EXPECT_EQ(Key(KLIBBDB_KEY_DEPRECATED), dump[0].first);
    EXPECT_EQ(std::string(KLIBBDB_KEY_SYNC_TIME, 15), dump[1].first);
    uint32_t stored = 0;
    std::string v = Unscramble(dump[1].second);
    ASSERT_EQ(4u, v.size());
    memcpy(&stored, v.data(), 4);  // host byte order
    EXPECT_EQ(1700000000u, stored);
}

// A sync time reaches the file at once, with the records set before it: a
// second handle opened while the writer stays open (a nested reader checking
// whether to rebuild) finds the store current.
TEST_F(Bdb, SyncTimeReachesTheFileWhileTheWriterStaysOpen)
{
    KLIBBDB *w = Open();
    ASSERT_NE(nullptr, w);
    ASSERT_EQ(0, KLIBCBdbClose(w));  // a store on disk, as a reader finds it
    w = Open();
    ASSERT_NE(nullptr, w);
    const std::string src = "/etc/smb-test.conf";
    harness::WriteFile(src, "[global]\n");
    ASSERT_EQ(0, Set(w, "PHOTO", "/volume2/photo"));
    ASSERT_EQ(0, KLIBCBdbConfSyncTimeSet(w, 1700000000));
    ASSERT_EQ(0, KLIBCBdbFileSyncTimeSet(w, src.c_str()));

    KLIBBDB *r = Open();
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(0, KLIBCBdbIsNeedToRebuild(r, 1700000000));
    EXPECT_EQ(0, KLIBCBdbFileIsChanged(r, src.c_str(), 0));
    EXPECT_EQ("/volume2/photo", Get(r, "PHOTO"));
    ASSERT_EQ(0, KLIBCBdbClose(r));

    // Each new time too, not only the first.
    ASSERT_EQ(0, Set(w, "PHOTO", "/volume1/photo"));
    ASSERT_EQ(0, KLIBCBdbConfSyncTimeSet(w, 1700000005));
    r = Open();
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(0, KLIBCBdbIsNeedToRebuild(r, 1700000005));
    EXPECT_EQ("/volume1/photo", Get(r, "PHOTO"));
    ASSERT_EQ(0, KLIBCBdbClose(r));
    ASSERT_EQ(0, KLIBCBdbClose(w));
}

TEST_F(Bdb, FileSyncTimesDecideRebuilds)
{
    KLIBBDB *p = Open();
    ASSERT_NE(nullptr, p);
    const std::string src = "/etc/smb-test.conf";
    harness::WriteFile(src, "[global]\n");
    struct timeval tv[2] = {{1600000000, 0}, {1600000000, 0}};
    ASSERT_EQ(0, utimes(src.c_str(), tv));

    EXPECT_EQ(1, KLIBCBdbFileIsChanged(p, src.c_str(), 0)) << "nothing stored yet";
    ASSERT_EQ(0, KLIBCBdbFileSyncTimeSet(p, src.c_str()));
    uint32_t t = 0;
    ASSERT_EQ(0, KLIBCBdbFileSyncTimeGet(p, src.c_str(), &t));
    EXPECT_EQ(1600000000u, t);
    EXPECT_EQ(0, KLIBCBdbFileIsChanged(p, src.c_str(), 0));

    tv[1].tv_sec = 1600000010;
    ASSERT_EQ(0, utimes(src.c_str(), tv));
    EXPECT_EQ(1, KLIBCBdbFileIsChanged(p, src.c_str(), 5));
    EXPECT_EQ(0, KLIBCBdbFileIsChanged(p, src.c_str(), 10));
    tv[1].tv_sec = 1599999990;  // older counts as well
    ASSERT_EQ(0, utimes(src.c_str(), tv));
    EXPECT_EQ(1, KLIBCBdbFileIsChanged(p, src.c_str(), 5));

    // A missing source file cannot decide anything.
    EXPECT_EQ(-1, KLIBCBdbFileIsChanged(p, "/etc/no-such.conf", 0));
    EXPECT_EQ(ERR_STAT_FAILED, KLIBCErrGet());
    EXPECT_EQ(-1, KLIBCBdbFileSyncTimeSet(p, "/etc/no-such.conf"));
    EXPECT_EQ(ERR_STAT_FAILED, KLIBCErrGet());
    EXPECT_EQ(-1, KLIBCBdbFileSyncTimeGet(p, "/etc/no-such.conf", &t));
    EXPECT_EQ(ERR_NOT_FOUND, KLIBCErrGet());

    // Path length limit: 239 characters fit the 256-byte key, 240 do not.
    std::string dir = "/tmp/" + std::string(200, 'd');
    std::string path239 = dir + "/" + std::string(239 - dir.size() - 1, 'f');
    ASSERT_EQ(239u, path239.size());
    harness::WriteFile(path239, "x");
    EXPECT_EQ(0, KLIBCBdbFileSyncTimeSet(p, path239.c_str()));
    EXPECT_EQ(0, KLIBCBdbFileIsChanged(p, path239.c_str(), 0));
    std::string path240 = path239 + "g";
    harness::WriteFile(path240, "x");
    EXPECT_EQ(-1, KLIBCBdbFileSyncTimeSet(p, path240.c_str()));
    EXPECT_EQ(ERR_BUFFER_TOO_SMALL, KLIBCErrGet());

    // A stored time that is not 4 bytes is refused.
    std::string key = Key(("#KEST@SYNC@TIME@" + src).c_str());
    ASSERT_EQ(0, Set(p, key, "12345"));
    EXPECT_EQ(-1, KLIBCBdbFileSyncTimeGet(p, src.c_str(), &t));
    EXPECT_EQ(ERR_READ_FAILED, KLIBCErrGet());

    EXPECT_EQ(-1, KLIBCBdbFileSyncTimeGet(p, nullptr, &t));
    EXPECT_TRUE(harness::SyslogContains("Invaild Argument (NULL != szFileName)=[0]"));
    EXPECT_EQ(-1, KLIBCBdbFileSyncTimeGet(p, src.c_str(), nullptr));
    EXPECT_TRUE(harness::SyslogContains("Invaild Argument (NULL != ptimeSync)=[0]"));
    EXPECT_EQ(-1, KLIBCBdbFileSyncTimeSet(p, nullptr));
    EXPECT_TRUE(harness::SyslogContains("Invaild Argument (((void *)0) != szFileName)=[0]"));
    EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
    ASSERT_EQ(0, KLIBCBdbClose(p));

    // Beside each file's seconds its finer stamp ("STAT" sorts before "TIME").
    Records dump = Dump(kStore);
    ASSERT_EQ(4u, dump.size());
    EXPECT_EQ(Key(("#KEST@SYNC@STAT@" + src).c_str()), dump[0].first);
    EXPECT_EQ(Key(("#KEST@SYNC@STAT@" + path239).c_str()), dump[1].first);
    EXPECT_EQ(key, dump[2].first);  // "/etc" sorts before "/tmp"
    EXPECT_EQ(Key(("#KEST@SYNC@TIME@" + path239).c_str()), dump[3].first);
}

// A source file written with its modification time set, the clock aside.
constexpr const char *kSource = "/etc/smb-test.conf";
void WriteSource(const std::string &text, long nsec)
{
    harness::WriteFile(kSource, text);
    struct timespec ts[2] = {{1700000000, 0}, {1700000000, nsec}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, kSource, ts, 0));
}

// A source rewritten within the second of the last build: the seconds stay
// as stored before, the stamp beside them tells the states apart.
TEST_F(Bdb, SameSecondSourceRewritesAreSeen)
{
    const std::string src = kSource;
    auto write = WriteSource;
    auto state = [&] {
        struct stat st = {};
        EXPECT_EQ(0, stat(src.c_str(), &st));
        return st;
    };
    const struct {
        const char *what;
        void (*change)();
        int stale;
    } kCases[] = {
        {"unchanged", [] {}, 0},
        {"rewritten, other nanoseconds", [] { WriteSource("[global]\n", 500); }, 1},
        {"rewritten longer, the same time", [] { WriteSource("[global]\n\n", 100); }, 1},
        {"replaced by a copy, the same time and size",
         [] {
             const std::string old = std::string(kSource) + ".old";
             ASSERT_EQ(0, rename(kSource, old.c_str()));  // keeps its inode taken
             WriteSource("[global]\n", 100);
             unlink(old.c_str());
         },
         1},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.what);
        write("[global]\n", 100);
        KLIBBDB *p = Open();
        ASSERT_NE(nullptr, p);
        struct stat built = state();
        ASSERT_EQ(0, kbdb::SyncStampSet(p, &built));
        ASSERT_EQ(0, KLIBCBdbFileSyncTimeSet(p, src.c_str()));
        EXPECT_EQ(0, kbdb::IsNeedToRebuild(p, &built));
        c.change();
        struct stat now = state();
        EXPECT_EQ(built.st_mtime, now.st_mtime);
        EXPECT_EQ(0, KLIBCBdbIsNeedToRebuild(p, now.st_mtime)) << "the seconds alone cannot tell";
        EXPECT_EQ(c.stale, kbdb::IsNeedToRebuild(p, &now));
        EXPECT_EQ(c.stale, KLIBCBdbFileIsChanged(p, src.c_str(), 0));
        EXPECT_EQ(0, KLIBCBdbFileIsChanged(p, src.c_str(), 1)) << "a slack of seconds keeps its meaning";
        ASSERT_EQ(0, KLIBCBdbClose(p));
        unlink(kStore);
    }

    // The stamp stands beside the seconds as every build stored them; seconds
    // set alone (a store marked stale, or stamped by an older build) drop it.
    write("[global]\n", 100);
    KLIBBDB *p = Open();
    ASSERT_NE(nullptr, p);
    struct stat st = state();
    ASSERT_EQ(0, kbdb::SyncStampSet(p, &st));
    ASSERT_EQ(0, KLIBCBdbClose(p));
    Records dump = Dump(kStore);
    ASSERT_EQ(2u, dump.size());
    EXPECT_EQ(Key(KLIBBDB_KEY_SYNC_STAT), dump[0].first);
    EXPECT_EQ(std::string(KLIBBDB_KEY_SYNC_TIME, 15), dump[1].first);
    uint32_t stored = 0;
    std::string v = Unscramble(dump[1].second);
    ASSERT_EQ(4u, v.size());
    memcpy(&stored, v.data(), 4);
    EXPECT_EQ(1700000000u, stored);
    p = Open();
    ASSERT_NE(nullptr, p);
    ASSERT_EQ(0, KLIBCBdbConfSyncTimeSet(p, st.st_mtime));
    EXPECT_EQ(0, KLIBCBdbIsNeedToRebuild(p, st.st_mtime));
    EXPECT_EQ(1, kbdb::IsNeedToRebuild(p, &st)) << "no finer stamp: stale";
    ASSERT_EQ(0, KLIBCBdbClose(p));
    EXPECT_EQ(1u, Dump(kStore).size());

    // A missing source is a state too: time 0, nothing finer.
    p = Open();
    ASSERT_NE(nullptr, p);
    ASSERT_EQ(0, kbdb::SyncStampSet(p, nullptr));
    EXPECT_EQ(0, kbdb::IsNeedToRebuild(p, nullptr));
    EXPECT_EQ(1, kbdb::IsNeedToRebuild(p, &st));
    ASSERT_EQ(0, KLIBCBdbConfSyncTimeSet(p, 0));  // marked stale
    EXPECT_EQ(1, kbdb::IsNeedToRebuild(p, nullptr));
    ASSERT_EQ(0, KLIBCBdbDelete(p, KLIBBDB_KEY_SYNC_TIME, 15));
    EXPECT_EQ(-1, kbdb::IsNeedToRebuild(p, &st)) << "never built";
    EXPECT_EQ(ERR_NOT_FOUND, KLIBCErrGet());
    ASSERT_EQ(0, KLIBCBdbClose(p));
}

TEST_F(Bdb, BadStoreFilesAndOpenErrors)
{
    // Not a B-tree store: moved aside, and the next create starts afresh.
    harness::WriteFile(kStore, std::string(8192, 'g'));
    EXPECT_EQ(nullptr, KLIBCBdbOpen(kStore, O_RDWR, 0));
    EXPECT_EQ(ERR_DB_FORMAT, KLIBCErrGet());
    EXPECT_FALSE(harness::Exists(kStore));
    EXPECT_EQ(std::string(8192, 'g'), harness::ReadFile(std::string(kStore) + ".bad"));
    EXPECT_TRUE(harness::SyslogContains(std::string("[") + kStore + "] format error, remove it."));
    KLIBBDB *p = Open();
    ASSERT_NE(nullptr, p);
    ASSERT_EQ(0, Set(p, Key("k"), "v"));
    ASSERT_EQ(0, KLIBCBdbClose(p));

    // A short file (a torn first page) is no store either.
    std::string good = harness::ReadFile(kStore);
    harness::WriteFile(kStore, good.substr(0, 20));
    EXPECT_EQ(nullptr, KLIBCBdbOpen(kStore, O_RDWR, 0));
    EXPECT_EQ(ERR_DB_FORMAT, KLIBCErrGet());
    EXPECT_FALSE(harness::Exists(kStore));
    EXPECT_EQ(good.substr(0, 20), harness::ReadFile(std::string(kStore) + ".bad")) << "replaces the older one";

    // Write-only access is refused without touching a good store.
    harness::WriteFile(kStore, good);
    EXPECT_EQ(nullptr, KLIBCBdbOpen(kStore, O_WRONLY, 0));
    EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
    EXPECT_EQ(good, harness::ReadFile(kStore));

    EXPECT_EQ(nullptr, KLIBCBdbOpen("/var/lib/kest/missing.db", O_RDWR, 0));
    EXPECT_EQ(ERR_NOT_EXIST, KLIBCErrGet());
    EXPECT_EQ(nullptr, KLIBCBdbOpen("/var/lib/kest", O_RDWR, 0));
    EXPECT_EQ(ERR_OPEN_FAILED, KLIBCErrGet());
    EXPECT_TRUE(harness::SyslogContains("dbopen failed."));
    EXPECT_EQ(nullptr, KLIBCBdbOpen("", O_RDWR, 0));
    EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
    EXPECT_EQ(nullptr, KLIBCBdbOpen(nullptr, O_RDWR, 0));
    EXPECT_EQ(-1, KLIBCBdbClose(nullptr));

    // A read-only store reads; a write fails with the put error.
    p = KLIBCBdbOpen(kStore, O_RDONLY, 0);
    ASSERT_NE(nullptr, p);
    char *pBuf = nullptr;
    size_t cb = 0;
    ASSERT_EQ(0, KLIBCBdbGet(p, Key("k").data(), Key("k").size(), &pBuf, &cb));
    EXPECT_EQ("v", std::string(pBuf, cb));
    KLIBCBdbFree(pBuf);
    EXPECT_EQ(-1, Set(p, Key("k"), "w"));
    EXPECT_EQ(ERR_DB_PUT, KLIBCErrGet());
    EXPECT_TRUE(harness::SyslogContains("db->put failed."));
    EXPECT_EQ(0, KLIBCBdbClose(p));

    // A store cut short at a page boundary (pages lost) is refused at open.
    unlink(kStore);
    p = Open();
    ASSERT_NE(nullptr, p);
    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ(0, Set(p, Key(("key" + std::to_string(10000 + i)).c_str()), "value of some length " + std::to_string(i)));
    ASSERT_EQ(0, KLIBCBdbClose(p));
    struct stat st;
    ASSERT_EQ(0, stat(kStore, &st));
    ASSERT_EQ(0, truncate(kStore, st.st_size / 3 / 4096 * 4096));
    EXPECT_EQ(nullptr, KLIBCBdbOpen(kStore, O_RDWR, 0));
    EXPECT_EQ(ERR_DB_FORMAT, KLIBCErrGet());

    // Argument checks of the record functions.
    p = Open();
    char *pv = nullptr;
    EXPECT_EQ(-1, KLIBCBdbGet(p, "k", 0, &pv, &cb));
    EXPECT_EQ(-1, KLIBCBdbSet(p, "k", 2, "", 0));
    EXPECT_EQ(-1, KLIBCBdbSet(p, nullptr, 2, "v", 1));
    EXPECT_EQ(-1, KLIBCBdbDelete(p, "k", 0));
    EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
    KLIBCBdbClose(p);
}

// A list with a few items, in the strings library's own form.
KLIBSZLIST *MakeList(const std::vector<std::string> &items)
{
    KLIBSZLIST *pList = KLIBCSzListAlloc(0);
    for (const std::string &s : items)
        EXPECT_GE(KLIBCSzListPush(&pList, s.c_str()), 0);
    return pList;
}

// The list walk leaves a record's free gap scrambled: every record must still
// unpack to what the whole record gives, and one whose head lies comes whole.
TEST_F(Bdb, ListCursorReadUnpacksAsTheWholeRecord)
{
    KLIBBDB *p = Open();
    ASSERT_NE(nullptr, p);
    struct Row {
        const char *name;
        std::vector<std::string> items;
        int cbAlloc;  // 0: as the pushes leave it
    } rows[] = {
        {"empty", {}, 0},                                             // no items, no texts
        {"two", {"KEST.SDS.App", "KEST.Photo"}, 0},                  // the usual privilege line
        {"gap", {"a", "", "b:c"}, 4096},                              // a gap of 16 blocks
        {"many", std::vector<std::string>(300, "app.id.with.some.length"), 0},  // texts past the first blocks
    };
    int stored = 0;
    for (const Row &r : rows) {
        if (!kOverflowValuesWork && (r.cbAlloc > 1024 || r.items.size() > 100))
            continue;  // a record larger than a page
        ++stored;
        KLIBSZLIST *pList = KLIBCSzListAlloc(r.cbAlloc);
        ASSERT_NE(nullptr, pList);
        for (const std::string &s : r.items) ASSERT_GE(KLIBCSzListPush(&pList, s.c_str()), 0);
        ASSERT_EQ(0, KLIBCListDBSet1(p, r.name, pList, 0));
        KLIBCSzListFree(pList);
    }
    // Values that are no list records: too short for a head, a head whose
    // texts start inside its offsets, one whose texts start past its end.
    std::string lying(64, '\0'), past(64, '\0');
    store_be32(reinterpret_cast<uint8_t *>(lying.data()) + 4, 20);  // 20 offsets end past byte 16
    store_be32(reinterpret_cast<uint8_t *>(lying.data()) + 16, 16);
    store_be32(reinterpret_cast<uint8_t *>(past.data()) + 16, 1000);
    ASSERT_EQ(0, Set(p, Key("SHORT"), std::string("\0\0\0\x09" "abc", 7)));
    ASSERT_EQ(0, Set(p, Key("LYING"), lying));
    ASSERT_EQ(0, Set(p, Key("PAST"), past));
    ASSERT_EQ(0, Set(p, Key("#META"), "skipped"));

    // Both reads of every record, the whole one first.
    struct Read {
        int r;
        std::string key, value;
    };
    auto walk = [&](bool fList) {
        std::vector<Read> out;
        char *k = nullptr, *v = nullptr;
        size_t ck = 0, cv = 0;
        EXPECT_EQ(0, KLIBCBdbCursorSetType(p, KLIBBDB_CURSOR_FIRST));
        for (;;) {
            int r = fList ? kbdb::ListCursorGet(p, &k, &ck, &v, &cv) : KLIBCBdbCursorGet(p, 1, &k, &ck, &v, &cv);
            if (r != 0) {
                EXPECT_EQ(ERR_DB_END, KLIBCErrGet());
                break;
            }
            out.push_back({r, std::string(k, ck), std::string(v, cv)});
            KLIBCBdbCursorSetType(p, KLIBBDB_CURSOR_NEXT);
        }
        KLIBCBdbFree(k);
        KLIBCBdbFree(v);
        return out;
    };
    const std::vector<Read> whole = walk(false), list = walk(true);
    ASSERT_EQ(whole.size(), list.size());
    int records = 0;
    for (size_t n = 0; n < whole.size(); ++n, ++records) {
        const Read &w = whole[n], &l = list[n];
        ASSERT_EQ(w.key, l.key);
        EXPECT_NE('#', l.key[0]);
        ASSERT_EQ(w.value.size(), l.value.size()) << w.key;
        KLIBSZLIST *a = KLIBCListDBUnpack(w.value.data(), w.value.size());
        const unsigned errA = KLIBCErrGet();
        KLIBSZLIST *b = KLIBCListDBUnpack(l.value.data(), l.value.size());
        ASSERT_EQ(a == nullptr, b == nullptr) << w.key;
        if (a == nullptr) {
            EXPECT_EQ(errA, KLIBCErrGet()) << w.key;
        } else {
            ASSERT_EQ(a->nItem, b->nItem) << w.key;
            for (int i = 0; i < a->nItem; ++i) EXPECT_STREQ(KLIBCSzListGet(a, i), KLIBCSzListGet(b, i)) << w.key;
        }
        KLIBCSzListFree(a);
        KLIBCSzListFree(b);
    }
    EXPECT_EQ(stored + 3, records);
    EXPECT_EQ(0, KLIBCBdbClose(p));
}

TEST_F(Bdb, HeadCursorReadIsTheHeadOfTheWholeRecord)
{
    KLIBBDB *p = Open();
    ASSERT_NE(nullptr, p);
    // Long records before short ones (the buffer is reused), a head past the
    // first 256 bytes (each block unscrambles by its own row), a NUL before
    // the head ends, fewer fields than asked, nothing but colons.
    const std::pair<const char *, std::string> rows[] = {
        {"A", std::string(300, 'x') + ":1:22:333:4444"},
        {"B", "alice:x:1026:100:Alice A:/var/services/homes/alice:/bin/sh"},
        {"C", std::string("ab\0:c:d:e", 9)},
        {"D", "carol:x"},
        {"E", ":::"},
    };
    for (const auto &[key, value] : rows) ASSERT_EQ(0, Set(p, Key(key), value)) << key;
    // Metadata first in key order, one of them binary with a NUL first.
    ASSERT_EQ(0, Set(p, Key("#META"), "skipped:1:2:3"));
    ASSERT_EQ(0, Set(p, Key("#BIN"), std::string("\0\0\x01\x02", 4)));
    for (unsigned n : {1u, 3u, 4u}) {
        char *k = nullptr, *v = nullptr;
        size_t ck = 0, cv = 0;
        ASSERT_EQ(0, KLIBCBdbCursorSetType(p, KLIBBDB_CURSOR_FIRST));
        size_t i = 0;
        while (kbdb::HeadCursorGet(p, ':', n, &k, &ck, &v, &cv) == 0) {
            ASSERT_LT(i, std::size(rows));
            const std::string whole(rows[i].second.c_str());  // up to its NUL
            size_t end = 0;
            for (unsigned seen = 0; end < whole.size() && seen < n; ++end) seen += whole[end] == ':';
            if (std::count(whole.begin(), whole.end(), ':') < std::ptrdiff_t(n)) end = whole.size();
            EXPECT_STREQ(rows[i].first, k);
            EXPECT_EQ(whole.substr(0, end), std::string(v, cv)) << rows[i].first << " n=" << n;
            EXPECT_EQ('\0', v[cv]) << rows[i].first;
            ++i;
            KLIBCBdbCursorSetType(p, KLIBBDB_CURSOR_NEXT);
        }
        EXPECT_EQ(ERR_DB_END, KLIBCErrGet());
        EXPECT_EQ(std::size(rows), i) << "n=" << n;
        KLIBCBdbFree(k);
        KLIBCBdbFree(v);
    }
    EXPECT_EQ(0, KLIBCBdbClose(p));
}

TEST_F(Bdb, ListRecordsStoredUnderTheirUpperCasedName)
{
    KLIBBDB *p = Open();
    ASSERT_NE(nullptr, p);
    const std::vector<std::string> kItems = {"alice", "bob", "", "Émile"};
    KLIBSZLIST *pList = MakeList(kItems);
    ASSERT_NE(nullptr, pList);
    ASSERT_EQ(0, KLIBCListDBSet(p, "admins", pList));
    ASSERT_EQ(0, KLIBCListDBSet1(p, "straße", pList, 0));

    for (const char *name : {"Admins", "ADMINS", "admins"}) {
        KLIBSZLIST *pBack = KLIBCListDBGet(p, name);
        ASSERT_NE(nullptr, pBack) << name;
        ASSERT_EQ(int(kItems.size()), pBack->nItem);
        for (size_t i = 0; i < kItems.size(); ++i)
            EXPECT_EQ(kItems[i], KLIBCSzListGet(pBack, int(i)));
        KLIBCSzListFree(pBack);
    }
    KLIBSZLIST *pBack = KLIBCListDBGet1(p, "STRASSE", 0);
    ASSERT_NE(nullptr, pBack);
    EXPECT_EQ(int(kItems.size()), pBack->nItem);
    KLIBCSzListFree(pBack);

    EXPECT_EQ(nullptr, KLIBCListDBGet1(p, "admins", 0)) << "the '#' flag is part of the key";
    EXPECT_EQ(ERR_NOT_FOUND, KLIBCErrGet());
    EXPECT_EQ(nullptr, KLIBCListDBGet(p, "nobody"));
    EXPECT_EQ(ERR_NOT_FOUND, KLIBCErrGet());

    // A stored value that is no list record is refused, not trusted.
    ASSERT_EQ(0, Set(p, Key("#BROKEN"), std::string("\0\0\x02\0\0\0\0\x09garbage", 15)));
    EXPECT_EQ(nullptr, KLIBCListDBGet(p, "broken"));
    EXPECT_NE(ERR_NONE, KLIBCErrGet());

    EXPECT_EQ(-1, KLIBCListDBSet(nullptr, "x", pList));
    EXPECT_EQ(-1, KLIBCListDBSet(p, nullptr, pList));
    EXPECT_EQ(-1, KLIBCListDBSet(p, "x", nullptr));
    EXPECT_EQ(nullptr, KLIBCListDBGet(p, nullptr));
    EXPECT_EQ(ERR_BAD_PARAMETERS, KLIBCErrGet());
    ASSERT_EQ(0, KLIBCBdbClose(p));

    // In the file: the key with its NUL, the value the packed list (32-bit
    // big-endian header words, then offsets), scrambled.
    Records dump = Dump(kStore);
    std::map<std::string, std::string> d(dump.begin(), dump.end());
    ASSERT_EQ(1u, d.count(Key("#ADMINS")));
    ASSERT_EQ(1u, d.count(Key("STRASSE")));
    std::string rec = Unscramble(d[Key("#ADMINS")]);
    ASSERT_EQ(size_t(pList->cbAlloc), rec.size());
    auto be32 = [&](size_t off) {
        return (uint32_t(uint8_t(rec[off])) << 24) | (uint32_t(uint8_t(rec[off + 1])) << 16) |
               (uint32_t(uint8_t(rec[off + 2])) << 8) | uint32_t(uint8_t(rec[off + 3]));
    };
    EXPECT_EQ(pList->cbAlloc, be32(0));
    EXPECT_EQ(kItems.size(), be32(4));
    EXPECT_EQ(pList->cbAlloc - 1, be32(20));
    EXPECT_EQ("alice", std::string(rec.c_str() + be32(24)));
    KLIBCSzListFree(pList);
}

// --- damaged stores -------------------------------------------------------------

// A store file in memory, read and patched field by field in its own byte order.
struct Image {
    std::string bytes;
    bool big = false;
    uint32_t psize = 0;

    explicit Image(std::string b) : bytes(std::move(b))
    {
        big = 0x00 == uint8_t(bytes[0]) && 0x05 == uint8_t(bytes[1]);
        psize = U32(8);
    }
    const uint8_t *At(size_t off) const { return reinterpret_cast<const uint8_t *>(bytes.data()) + off; }
    uint8_t *At(size_t off) { return reinterpret_cast<uint8_t *>(bytes.data()) + off; }
    uint32_t U32(size_t off) const { return big ? load_be32(At(off)) : load_le32(At(off)); }
    uint16_t U16(size_t off) const { return big ? load_be16(At(off)) : load_le16(At(off)); }
    void Put32(size_t off, uint32_t v) { big ? store_be32(At(off), v) : store_le32(At(off), v); }
    void Put16(size_t off, uint16_t v) { big ? store_be16(At(off), v) : store_le16(At(off), v); }

    uint32_t Pages() const { return uint32_t(bytes.size() / psize); }
    size_t Page(uint32_t p) const { return size_t(p) * psize; }
    uint32_t Type(uint32_t p) const { return U32(Page(p) + 12) & 0x1f; }
    uint32_t Next(uint32_t p) const { return U32(Page(p) + 8); }
    size_t Slot(uint32_t p, uint32_t i) const { return Page(p) + U16(Page(p) + 20 + 2 * i); }
    uint32_t Slots(uint32_t p) const { return (U16(Page(p) + 16) - 20) / 2; }
    // The first page of a type with a condition, 0 when none.
    template <class Pred> uint32_t Find(uint32_t type, Pred pred) const
    {
        for (uint32_t p = 1; p < Pages(); ++p)
            if (type == Type(p) && pred(p))
                return p;
        return 0;
    }
};

constexpr uint32_t kInternal = 1, kLeaf = 2, kOverflow = 4;

// Key i of the test stores: NUL-terminated, a few thousand bytes long for
// every 97th (big keys, also promoted to internal pages).
std::string StoreKey(int i)
{
    std::string k = "user" + std::to_string(1000 + i);
    if (0 == i % 97)
        k += std::string(3000, 'k');
    return Key(k.c_str());
}
// Value i: every 40th larger than a page (overflow chains).
std::string StoreValue(int i) { return std::string(0 == i % 40 ? 5000 + i : 40 + i % 23, char('a' + i % 26)); }
constexpr int kStoreRecords = 400;

// The test store, written by the library: leaves, internal pages and
// (unless fBig is false) big keys and values.
std::string WriteTestStore(bool fBig = true)
{
    unlink(kStore);
    KLIBBDB *p = KLIBCBdbOpen(kStore, O_RDWR | O_CREAT, 0);
    EXPECT_NE(nullptr, p);
    for (int i = 0; p && i < kStoreRecords; ++i) {
        std::string k = StoreKey(i), v = StoreValue(i);
        if (!fBig) {
            k.resize(std::min<size_t>(k.size(), 64));
            v.resize(std::min<size_t>(v.size(), 64));
        }
        EXPECT_EQ(0, KLIBCBdbSet(p, k.data(), k.size(), v.data(), v.size()));
    }
    EXPECT_EQ(0, KLIBCBdbClose(p));
    return harness::ReadFile(kStore);
}

// Every record of the store through the library, as key -> value.
std::map<std::string, std::string> ReadAll(KLIBBDB *p)
{
    std::map<std::string, std::string> out;
    char *pKey = nullptr, *pVal = nullptr;
    size_t cbKey = 0, cbVal = 0;
    KLIBCBdbCursorSetType(p, KLIBBDB_CURSOR_FIRST);
    while (out.size() <= kStoreRecords && 0 == KLIBCBdbCursorGet(p, 0, &pKey, &cbKey, &pVal, &cbVal)) {
        // Keys come back as texts: put the NUL back as stored.
        out[std::string(pKey, strlen(pKey) + 1)] = std::string(pVal, cbVal);
        KLIBCBdbCursorSetType(p, KLIBBDB_CURSOR_NEXT);
    }
    KLIBCBdbFree(pKey);
    KLIBCBdbFree(pVal);
    return out;
}

TEST_F(Bdb, DamagedStoresAreMovedAsideAndStartAfresh)
{
    if (std::endian::native == std::endian::big && sizeof(size_t) == 8)
        GTEST_SKIP() << "overflow values: the DB 1.85 runtime keeps their length 0 on a 64-bit "
                        "big-endian host (see ValuesOnOverflowPages)";
    const Image good(WriteTestStore());
    ASSERT_GE(good.Pages(), 8u);
    uint64_t cb = 0;
    ASSERT_EQ(0, KLIBCBdbFileCheck(kStore, &cb));
    EXPECT_EQ(good.bytes.size(), cb);

    // The pages each damage goes to.
    const uint32_t leaf = good.Find(kLeaf, [&](uint32_t p) { return 0 != good.Next(p); });
    const uint32_t internal = good.Find(kInternal, [&](uint32_t p) { return good.Slots(p) >= 2; });
    const uint32_t chain = good.Find(kOverflow, [&](uint32_t p) { return 0 != good.Next(p); });
    // A leaf item holding a big value: its reference (page, length) after the key.
    size_t bigValueRef = 0;
    for (uint32_t p = 1; p < good.Pages() && 0 == bigValueRef; ++p)
        for (uint32_t i = 0; kLeaf == good.Type(p) && i < good.Slots(p) && 0 == bigValueRef; ++i) {
            size_t item = good.Slot(p, i);
            if (good.bytes[item + 8] == 0x01)
                bigValueRef = item + 9 + good.U32(item);
        }
    ASSERT_NE(0u, leaf);
    ASSERT_NE(0u, internal);
    ASSERT_NE(0u, chain);
    ASSERT_NE(0u, bigValueRef);

    const struct {
        const char *what;
        void (*damage)(Image &, uint32_t leaf, uint32_t internal, uint32_t chain, size_t bigValueRef);
    } kCases[] = {
        {"meta: magic flipped", [](Image &im, uint32_t, uint32_t, uint32_t, size_t) { im.bytes[1] ^= 0x40; }},
        {"meta: another version", [](Image &im, uint32_t, uint32_t, uint32_t, size_t) { im.Put32(4, 2); }},
        {"meta: page size no power of two",
         [](Image &im, uint32_t, uint32_t, uint32_t, size_t) { im.Put32(8, im.psize - 1024); }},
        {"meta: page size doubled (file no whole number of pages)",
         [](Image &im, uint32_t, uint32_t, uint32_t, size_t) {
             im.Put32(8, im.psize * 2);
             im.bytes.resize(im.bytes.size() + im.psize);
         }},
        {"meta: free list past the end",
         [](Image &im, uint32_t, uint32_t, uint32_t, size_t) { im.Put32(12, im.Pages() + 3); }},
        {"meta: record-number flag", [](Image &im, uint32_t, uint32_t, uint32_t, size_t) { im.Put32(20, 0x80); }},
        {"a lying page number", [](Image &im, uint32_t l, uint32_t, uint32_t, size_t) { im.Put32(im.Page(l), l + 1); }},
        {"an unknown page type", [](Image &im, uint32_t l, uint32_t, uint32_t, size_t) { im.Put32(im.Page(l) + 12, 0x10); }},
        {"lower past upper",
         [](Image &im, uint32_t l, uint32_t, uint32_t, size_t) {
             im.Put16(im.Page(l) + 16, uint16_t(im.U16(im.Page(l) + 18) + 2));
         }},
        {"upper past the page",
         [](Image &im, uint32_t l, uint32_t, uint32_t, size_t) { im.Put16(im.Page(l) + 18, uint16_t(im.psize + 4)); }},
        {"an index slot outside its page",
         [](Image &im, uint32_t l, uint32_t, uint32_t, size_t) { im.Put16(im.Page(l) + 20, uint16_t(im.psize - 4)); }},
        {"an index slot below upper",
         [](Image &im, uint32_t l, uint32_t, uint32_t, size_t) { im.Put16(im.Page(l) + 20, 24); }},
        {"two slots on one item",
         [](Image &im, uint32_t l, uint32_t, uint32_t, size_t) { im.Put16(im.Page(l) + 22, im.U16(im.Page(l) + 20)); }},
        {"an item longer than its page",
         [](Image &im, uint32_t l, uint32_t, uint32_t, size_t) { im.Put32(im.Slot(l, 0) + 4, im.psize); }},
        {"a key longer than its page",
         [](Image &im, uint32_t, uint32_t in, uint32_t, size_t) { im.Put32(im.Slot(in, 1), 0x7fffffff); }},
        {"a child link past the end",
         [](Image &im, uint32_t, uint32_t in, uint32_t, size_t) { im.Put32(im.Slot(in, 1) + 4, im.Pages() + 7); }},
        {"a child link to the meta page",
         [](Image &im, uint32_t, uint32_t in, uint32_t, size_t) { im.Put32(im.Slot(in, 1) + 4, 0); }},
        {"a child link to an ancestor",
         [](Image &im, uint32_t, uint32_t in, uint32_t, size_t) { im.Put32(im.Slot(in, 1) + 4, in); }},
        {"a leaf cycle",
         [](Image &im, uint32_t l, uint32_t, uint32_t, size_t) { im.Put32(im.Page(im.Next(l)) + 8, l); }},
        {"a leaf linked to an overflow page",
         [](Image &im, uint32_t l, uint32_t, uint32_t c, size_t) { im.Put32(im.Page(l) + 8, c); }},
        {"an overflow chain into a leaf",
         [](Image &im, uint32_t l, uint32_t, uint32_t c, size_t) { im.Put32(im.Page(c) + 8, l); }},
        {"an overflow chain in a loop",
         [](Image &im, uint32_t, uint32_t, uint32_t c, size_t) { im.Put32(im.Page(im.Next(c)) + 8, c); }},
        {"a big value longer than its chain (gigabytes)",
         [](Image &im, uint32_t, uint32_t, uint32_t, size_t ref) { im.Put32(ref + 4, 0xfffffff0); }},
        {"a big value's chain past the end",
         [](Image &im, uint32_t, uint32_t, uint32_t, size_t ref) { im.Put32(ref, im.Pages()); }},
        {"cut mid-page", [](Image &im, uint32_t, uint32_t, uint32_t, size_t) { im.bytes.resize(im.bytes.size() - im.psize / 2); }},
        {"cut at a page boundary",
         [](Image &im, uint32_t, uint32_t, uint32_t, size_t) { im.bytes.resize(im.bytes.size() - im.psize); }},
    };
    const std::string bad = std::string(kStore) + ".bad";
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.what);
        Image im = good;
        c.damage(im, leaf, internal, chain, bigValueRef);
        harness::WriteFile(kStore, im.bytes);
        harness::WriteFile(bad, "an older damaged store");
        EXPECT_EQ(nullptr, KLIBCBdbOpen(kStore, O_RDWR, 0));
        EXPECT_EQ(ERR_DB_FORMAT, KLIBCErrGet());
        EXPECT_TRUE(harness::SyslogContains(std::string("[") + kStore + "] format error, remove it."));
        EXPECT_FALSE(harness::Exists(kStore));
        EXPECT_TRUE(im.bytes == harness::ReadFile(bad)) << "the old bytes are kept aside";
        // The next open with a create flag starts a new store.
        KLIBBDB *p = Open();
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(0, Set(p, Key("k"), "v"));
        EXPECT_EQ("v", Get(p, Key("k")));
        EXPECT_EQ(0, KLIBCBdbClose(p));
    }
    // The same store undamaged, through every path the cases took.
    harness::WriteFile(kStore, good.bytes);
    KLIBBDB *p = KLIBCBdbOpen(kStore, O_RDWR, 0);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(size_t(kStoreRecords), ReadAll(p).size());
    EXPECT_EQ(0, KLIBCBdbClose(p));
}

TEST_F(Bdb, StoresOfBothByteOrdersPassAndDump)
{
    if (std::endian::native == std::endian::big && sizeof(size_t) == 8)
        GTEST_SKIP() << "overflow values: the DB 1.85 runtime keeps their length 0 on a 64-bit "
                        "big-endian host (see ValuesOnOverflowPages)";
    // This host's order, as the library writes; the other as the appliance of
    // the other order (or this host's runtime asked for it) writes.
    std::map<std::string, std::string> expect;
    for (int i = 0; i < kStoreRecords; ++i)
        expect[StoreKey(i)] = StoreValue(i);
    const Image native(WriteTestStore());

    unlink(kStore);
    BTREEINFO info = {};
    info.lorder = native.big ? 1234 : 4321;
    DB *raw = dbopen(kStore, O_RDWR | O_CREAT, 0644, DB_BTREE, &info);
    ASSERT_NE(nullptr, raw);
    for (const auto &[k, v] : expect) {
        std::string stored = Unscramble(v);
        DBT key = {const_cast<char *>(k.data()), k.size()}, val = {stored.data(), stored.size()};
        ASSERT_EQ(0, raw->put(raw, &key, &val, 0));
    }
    ASSERT_EQ(0, raw->close(raw));
    const Image other(harness::ReadFile(kStore));
    ASSERT_NE(native.big, other.big);

    for (const Image *im : {&native, &other}) {
        SCOPED_TRACE(im->big ? "big-endian store" : "little-endian store");
        harness::WriteFile(kStore, im->bytes);
        uint64_t cb = 0;
        EXPECT_EQ(0, KLIBCBdbFileCheck(kStore, &cb));
        KLIBBDB *p = KLIBCBdbOpen(kStore, O_RDONLY, 0);
        ASSERT_NE(nullptr, p);
        EXPECT_TRUE(expect == ReadAll(p));
        EXPECT_EQ(StoreValue(40), Get(p, StoreKey(40)));
        EXPECT_EQ(0, KLIBCBdbClose(p));
        Records dump = Dump(kStore);
        ASSERT_EQ(expect.size(), dump.size());
        for (const auto &[k, v] : dump)
            EXPECT_EQ(expect[k], Unscramble(v));
    }
}

TEST_F(Bdb, EmptyStoreFilesAreNewStores)
{
    // An existing empty file, and the one the library's create-then-close leaves.
    harness::WriteFile(kStore, "");
    uint64_t cb = 1;
    EXPECT_EQ(0, KLIBCBdbFileCheck(kStore, &cb));
    EXPECT_EQ(0u, cb);
    KLIBBDB *p = KLIBCBdbOpen(kStore, O_RDWR, 0);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(0, KLIBCBdbClose(p));
    p = KLIBCBdbOpen(kStore, O_RDWR, 0);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(0, Set(p, Key("k"), "v"));
    EXPECT_EQ(0, KLIBCBdbClose(p));
    p = KLIBCBdbOpen(kStore, O_RDONLY, 0);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ("v", Get(p, Key("k")));
    EXPECT_EQ(0, KLIBCBdbClose(p));
    EXPECT_FALSE(harness::Exists(std::string(kStore) + ".bad"));

    // A truncating open reads nothing of the old bytes, so it checks none.
    harness::WriteFile(kStore, std::string(100, 'x'));
    p = KLIBCBdbOpen(kStore, O_RDWR | O_TRUNC, 0);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(0, KLIBCBdbClose(p));
}

TEST_F(Bdb, CopyOutRefusesSizesNoStoreHolds)
{
    if (std::endian::native == std::endian::big && sizeof(size_t) == 8)
        GTEST_SKIP() << "overflow values: the DB 1.85 runtime keeps their length 0 on a 64-bit "
                        "big-endian host (see ValuesOnOverflowPages)";
    // A handle whose store held 100 bytes: no record can be longer.
    KLIBBDB db = {nullptr, KLIBBDB_CURSOR_NEXT, 100};
    std::string data(200, 'd');
    char *pBuf = nullptr;
    size_t cb = 0;
    DBT d = {data.data(), 101};
    EXPECT_EQ(-1, KLIBCBdbDbtCopyout(&db, &d, 1, &pBuf, &cb));
    EXPECT_EQ(ERR_DB_GET, KLIBCErrGet());
    EXPECT_EQ(nullptr, pBuf);
    EXPECT_EQ(0u, cb);
    d.size = 100;
    EXPECT_EQ(0, KLIBCBdbDbtCopyout(&db, &d, 0, &pBuf, &cb));
    EXPECT_EQ(100u, cb);
    // 0xFFFFFFFF wraps the terminating byte on a 32-bit build: never taken.
    db.ullMaxRecord = UINT64_MAX;
    d.size = 0xFFFFFFFFu;
    EXPECT_EQ(-1, KLIBCBdbDbtCopyout(&db, &d, 1, &pBuf, &cb));
    EXPECT_EQ(ERR_DB_GET, KLIBCErrGet());
    EXPECT_EQ(100u, cb) << "the caller's buffer stays as it was";
    KLIBCBdbFree(pBuf);

    // Records put since open are no damage; nor are records longer than the
    // file was at open that another handle wrote to it meanwhile.
    KLIBBDB *p = Open();
    ASSERT_NE(nullptr, p);
    const std::string big(20000, 'b');
    ASSERT_EQ(0, Set(p, Key("big"), big));
    EXPECT_TRUE(big == Get(p, Key("big")));
    EXPECT_EQ(0, KLIBCBdbClose(p));
    p = KLIBCBdbOpen(kStore, O_RDONLY, 0);
    ASSERT_NE(nullptr, p);
    p->ullMaxRecord = 10;  // as if opened while the file was still small
    EXPECT_TRUE(big == Get(p, Key("big")));
    EXPECT_EQ(0, KLIBCBdbClose(p));
}

// --- verdicts of the whole-structure check ----------------------------------

// Waits until a change made from now on would get a later change time than
// the store has: only such a state can be vouched for.
void Settle(const char *szPath)
{
    struct stat st;
    ASSERT_EQ(0, stat(szPath, &st));
    for (int i = 0; i < 2000; ++i) {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME_COARSE, &now);
        if (now.tv_sec > st.st_ctim.tv_sec || (now.tv_sec == st.st_ctim.tv_sec && now.tv_nsec > st.st_ctim.tv_nsec))
            return;
        usleep(1000);
    }
    FAIL() << "the clock stands still";
}

// The walks one open of the test store makes (opened and closed again), as
// by a process that has not opened it before.
unsigned WalksOfOpen(bool *pfOpened = nullptr, int flags = O_RDWR)
{
    KLIBCBdbVerdictForget();
    unsigned before = KLIBCBdbFileCheckWalks();
    KLIBBDB *p = KLIBCBdbOpen(kStore, flags, 0);
    if (nullptr != pfOpened)
        *pfOpened = nullptr != p;
    if (nullptr != p)
        KLIBCBdbClose(p);
    return KLIBCBdbFileCheckWalks() - before;
}

// This thread's read and write calls so far (the harness's log reader is
// another thread).
std::pair<long, long> ThreadReadsWrites()
{
    FILE *f = fopen("/proc/thread-self/io", "r");
    EXPECT_NE(nullptr, f);
    long r = -1, w = -1;
    char line[128];
    while (nullptr != f && fgets(line, sizeof line, f)) {
        sscanf(line, "syscr: %ld", &r);
        sscanf(line, "syscw: %ld", &w);
    }
    if (nullptr != f)
        fclose(f);
    return {r, w};
}

// A change of a record in a store of account records costs the file calls
// of the one leaf page it changes, read once and written back once, whatever
// the tree's depth, so that a batch of changes in one opening grows with its
// size. Each change as the account database makes it: the store's stamp read,
// the record read and rewritten, and a metadata record of its name added; the
// metadata records sort before the others, so every change walks two paths of
// the tree. The changes are spread over the whole tree; one of 5,000 records
// has two levels, one of 30,000 three.
TEST_F(Bdb, AChangeCostsItsLeafPageWhateverTheDepth)
{
    const std::string value(100, 'v');
    auto key = [](int i) { return Key(("USER" + std::to_string(i)).c_str()); };
    for (int n : {5000, 30000}) {
        unlink(kStore);
        KLIBBDB *p = Open();
        EXPECT_EQ(0, Set(p, Key("#STAMP"), "1234"));
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(0, Set(p, key(i), value));
        EXPECT_EQ(0, KLIBCBdbClose(p));
        p = Open();
        // In user order, which is no key order: USER1, USER2 ... lie apart.
        const int changes = 1000, step = n / changes;
        const auto before = ThreadReadsWrites();
        for (int i = 0; i < changes; ++i) {
            EXPECT_EQ("1234", Get(p, Key("#STAMP")));
            EXPECT_EQ(value, Get(p, key(i * step)));
            EXPECT_EQ(0, Set(p, key(i * step), value));
            EXPECT_EQ(0, Set(p, Key(("#GONE@USER" + std::to_string(i * step)).c_str()), "1"));
        }
        const auto after = ThreadReadsWrites();
        EXPECT_EQ(0, KLIBCBdbClose(p));
        const double calls = double(after.first - before.first + after.second - before.second) / changes;
        EXPECT_LE(calls, 2.25) << "file reads and writes per change in a tree of " << n << " records";
    }
}

// The same store in another state, each within the same second as the state
// vouched for; damaged ones are moved aside as without a verdict.
TEST_F(Bdb, OnlyUnchangedStoresOpenWithoutAWalk)
{
    const Image good(WriteTestStore(kOverflowValuesWork));
    Settle(kStore);
    EXPECT_EQ(1u, WalksOfOpen()) << "new to the checker";
    EXPECT_EQ(0u, WalksOfOpen()) << "unchanged";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (0 == pid)
        _exit(0 == WalksOfOpen() ? 0 : 1);
    int status = -1;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_EQ(0, status) << "another process reads the same verdict";

    const struct {
        const char *what;
        void (*change)(const Image &good);
        bool damaged;
    } kCases[] = {
        {"a record put through the library",
         [](const Image &) {
             KLIBBDB *p = KLIBCBdbOpen(kStore, O_RDWR, 0);
             ASSERT_NE(nullptr, p);
             EXPECT_EQ(0, KLIBCBdbSet(p, "new", 4, "record", 6));
             EXPECT_EQ(0, KLIBCBdbClose(p));
         },
         false},
        {"the same bytes written over it, its times put back",
         [](const Image &g) { harness::WriteFile(kStore, g.bytes); }, false},
        {"damaged bytes of the same size, its times put back",
         [](const Image &g) {
             Image im = g;
             im.Put32(im.Page(1) + 8, 1);  // the root's next sibling: itself
             harness::WriteFile(kStore, im.bytes);
         },
         true},
        {"a page appended",
         [](const Image &g) { harness::WriteFile(kStore, g.bytes + std::string(g.psize, '\0')); }, true},
        {"truncated to nothing and written back",
         [](const Image &g) {
             ASSERT_EQ(0, truncate(kStore, 0));
             harness::WriteFile(kStore, g.bytes);
         },
         false},
        {"touched", [](const Image &) { ASSERT_EQ(0, utimensat(AT_FDCWD, kStore, nullptr, 0)); }, false},
        {"replaced by a copy",
         [](const Image &g) {
             const std::string copy = std::string(kStore) + ".new";
             harness::WriteFile(copy, g.bytes);
             ASSERT_EQ(0, rename(copy.c_str(), kStore));
         },
         false},
    };
    const std::string bad = std::string(kStore) + ".bad";
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.what);
        unlink(bad.c_str());
        harness::WriteFile(kStore, good.bytes);
        Settle(kStore);
        ASSERT_EQ(1u, WalksOfOpen());
        ASSERT_EQ(0u, WalksOfOpen());
        struct stat before, after;
        ASSERT_EQ(0, stat(kStore, &before));
        c.change(good);
        if (0 != strcmp(c.what, "touched") && 0 != strncmp(c.what, "a record", 8)) {
            const struct timespec ts[2] = {before.st_atim, before.st_mtim};
            ASSERT_EQ(0, utimensat(AT_FDCWD, kStore, ts, 0));
            ASSERT_EQ(0, stat(kStore, &after));
            ASSERT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
        }
        bool opened = false;
        EXPECT_EQ(1u, WalksOfOpen(&opened));
        EXPECT_EQ(!c.damaged, opened);
        EXPECT_EQ(c.damaged, harness::Exists(bad));
        EXPECT_EQ(!c.damaged, harness::Exists(kStore));
    }
}

// A verdict counts only where root alone can have written it; anything else
// in its place means "not checked", never "good", also to a process that
// read the genuine table before.
// A process that found a state good opens it again without the table (even
// one it could not write), and sees a change within the same second.
TEST_F(Bdb, AProcessKeepsTheStatesItFoundGood)
{
    const Image good(WriteTestStore(kOverflowValuesWork));
    Settle(kStore);
    ASSERT_EQ(1u, WalksOfOpen());
    unlink(KLIBBDB_VERDICT_FILE);
    unsigned before = KLIBCBdbFileCheckWalks();
    KLIBBDB *p = KLIBCBdbOpen(kStore, O_RDONLY, 0);
    ASSERT_NE(nullptr, p);
    KLIBCBdbClose(p);
    EXPECT_EQ(before, KLIBCBdbFileCheckWalks());
    // The same bytes written again: another state, checked again.
    harness::WriteFile(kStore, good.bytes, 0644);
    p = KLIBCBdbOpen(kStore, O_RDONLY, 0);
    ASSERT_NE(nullptr, p);
    KLIBCBdbClose(p);
    EXPECT_EQ(before + 1, KLIBCBdbFileCheckWalks());
}

TEST_F(Bdb, PlantedVerdictsAreNoVerdicts)
{
    WriteTestStore(kOverflowValuesWork);
    Settle(kStore);
    ASSERT_EQ(1u, WalksOfOpen());
    const std::string genuine = harness::ReadFile(KLIBBDB_VERDICT_FILE);
    ASSERT_FALSE(genuine.empty());
    const std::string other = std::string(KLIBBDB_VERDICT_DIR) + "/kestbdb.other";
    const struct {
        const char *what;
        void (*plant)(const std::string &genuine, const std::string &other);
    } kCases[] = {
        {"missing", [](const std::string &, const std::string &) { unlink(KLIBBDB_VERDICT_FILE); }},
        {"a link to a genuine copy",
         [](const std::string &g, const std::string &o) {
             harness::WriteFile(o, g);
             unlink(KLIBBDB_VERDICT_FILE);
             ASSERT_EQ(0, symlink(o.c_str(), KLIBBDB_VERDICT_FILE));
         }},
        {"a second name", [](const std::string &, const std::string &o) { ASSERT_EQ(0, link(KLIBBDB_VERDICT_FILE, o.c_str())); }},
        {"another owner", [](const std::string &g, const std::string &) { harness::WriteFile(KLIBBDB_VERDICT_FILE, g, 0644, 1000, 1000); }},
        {"writable by its group", [](const std::string &g, const std::string &) { harness::WriteFile(KLIBBDB_VERDICT_FILE, g, 0664); }},
        {"one byte of the verdict changed",
         [](const std::string &g, const std::string &) {
             std::string d = g;
             d[12 + 20] ^= 0x01;  // the size the verdict names
             harness::WriteFile(KLIBBDB_VERDICT_FILE, d);
         }},
        {"cut short", [](const std::string &g, const std::string &) { harness::WriteFile(KLIBBDB_VERDICT_FILE, g.substr(0, g.size() - 1)); }},
        {"empty", [](const std::string &, const std::string &) { harness::WriteFile(KLIBBDB_VERDICT_FILE, ""); }},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.what);
        unlink(other.c_str());
        unlink(KLIBBDB_VERDICT_FILE);
        harness::WriteFile(KLIBBDB_VERDICT_FILE, genuine);
        Settle(KLIBBDB_VERDICT_FILE);  // a process may keep a settled table read
        ASSERT_EQ(0u, WalksOfOpen()) << "the genuine table";
        c.plant(genuine, other);
        EXPECT_EQ(1u, WalksOfOpen());
    }

    // A folder others can write to gets no verdicts; nor do other users write any.
    unlink(other.c_str());
    unlink(KLIBBDB_VERDICT_FILE);
    struct stat dir;
    ASSERT_EQ(0, stat(KLIBBDB_VERDICT_DIR, &dir));
    ASSERT_EQ(0, chmod(KLIBBDB_VERDICT_DIR, 01777));
    EXPECT_EQ(1u, WalksOfOpen());
    EXPECT_FALSE(harness::Exists(KLIBBDB_VERDICT_FILE));
    ASSERT_EQ(0, chmod(KLIBBDB_VERDICT_DIR, dir.st_mode & 07777));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (0 == pid) {
        bool opened = false;
        _exit(0 == seteuid(1000) && 1 == WalksOfOpen(&opened, O_RDONLY) && opened ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_EQ(0, status);
    EXPECT_FALSE(harness::Exists(KLIBBDB_VERDICT_FILE));
    EXPECT_EQ(1u, WalksOfOpen());
    EXPECT_EQ(0u, WalksOfOpen());
}

// A process killed while it writes a verdict leaves the old table or the new
// one, never a torn one taken for good: the next open walks unless the new
// table was complete.
TEST_F(Bdb, KillDuringTheVerdictsWrite)
{
    WriteTestStore(kOverflowValuesWork);
    const char *env = getenv("KEST_BDB_VERDICT_KILLS");
    const int kRounds = nullptr != env ? atoi(env) : 40;
    // A child that opens a store in a new state: it walks the store and
    // writes the verdict, unless killed first.
    std::chrono::steady_clock::time_point forked;
    auto child = [&forked] {
        // A new state to walk and vouch for.
        EXPECT_EQ(0, utimensat(AT_FDCWD, kStore, nullptr, 0));
        Settle(kStore);
        forked = std::chrono::steady_clock::now();
        pid_t pid = fork();
        if (0 == pid)
            _exit(nullptr != KLIBCBdbOpen(kStore, O_RDONLY, 0) ? 0 : 1);
        return pid;
    };
    // The kills land anywhere from the fork to a little past a whole run.
    pid_t pid = child();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(pid, waitpid(pid, nullptr, 0));
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - forked);
    std::mt19937 rng(29);
    int held = 0, lost = 0;
    for (int i = 0; i < kRounds; ++i) {
        pid = child();
        ASSERT_GT(pid, 0);
        usleep(useconds_t(rng() % (whole.count() + whole.count() / 4 + 1)));
        kill(pid, SIGKILL);
        ASSERT_EQ(pid, waitpid(pid, nullptr, 0));
        struct stat st;
        ASSERT_EQ(0, stat(kStore, &st));
        bool holds = KLIBCBdbVerdictHolds(&st);
        ++(holds ? held : lost);
        bool opened = false;
        EXPECT_EQ(holds ? 0u : 1u, WalksOfOpen(&opened));
        EXPECT_TRUE(opened);
        EXPECT_EQ(0u, WalksOfOpen());
    }
    std::printf("kills: %d, verdict written %d, not written %d\n", kRounds, held, lost);
    // What killed writers left behind goes with the next complete write.
    glob_t g;
    std::string pattern = std::string(KLIBBDB_VERDICT_FILE) + ".*";
    int r = glob(pattern.c_str(), 0, nullptr, &g);
    EXPECT_EQ(GLOB_NOMATCH, r) << (0 == r ? g.gl_pathv[0] : "");
    if (0 == r)
        globfree(&g);
}

// Random damage to a store of a few hundred records: each copy opened and
// walked in a child process, so a crash is counted, not suffered.
TEST_F(Bdb, CampaignOfDamagedCopiesNeverCrashes)
{
    const Image good(WriteTestStore());
    const int kCopies = 300;
    std::mt19937 rng(13);
    int crashed = 0, refused = 0, opened = 0;
    for (int n = 0; n < kCopies; ++n) {
        Image im = good;
        int edits = 1 + int(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            // Half anywhere, half in a page's header and first slots.
            size_t off = rng() % 2 ? rng() % im.bytes.size()
                                   : im.Page(uint32_t(rng() % im.Pages())) + rng() % 48;
            im.bytes[off] = char(rng() % 3 ? rng() : uint8_t(im.bytes[off]) ^ (1u << (rng() % 8)));
        }
        if (0 == rng() % 20)
            im.bytes.resize(rng() % im.bytes.size());
        harness::WriteFile(kStore, im.bytes);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (0 == pid) {
            alarm(20);  // a loop counts as a crash
            KLIBBDB *p = KLIBCBdbOpen(kStore, O_RDWR, 0);
            if (nullptr == p)
                _exit(1);
            ReadAll(p);
            for (int i = 0; i < kStoreRecords; i += 7)
                Get(p, StoreKey(i));
            Set(p, Key("new"), "record");
            KLIBCBdbClose(p);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        if (WIFEXITED(status) && 0 == WEXITSTATUS(status))
            ++opened;
        else if (WIFEXITED(status) && 1 == WEXITSTATUS(status))
            ++refused;
        else
            ++crashed;
        unlink((std::string(kStore) + ".bad").c_str());
    }
    std::printf("damaged copies: %d, crashed %d, refused %d, opened %d\n", kCopies, crashed, refused, opened);
    RecordProperty("crashed", crashed);
    RecordProperty("refused", refused);
    RecordProperty("opened", opened);
    EXPECT_EQ(0, crashed);
}

}  // namespace
