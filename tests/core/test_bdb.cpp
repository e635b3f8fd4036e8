// Record store: put/get/delete, cursor walks, duplicates, metadata records,
// rebuild checks, bad store files and list records. Every store written is
// read back with db_dump185, the format's own dumper.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "../../sdk/core/src/bdb_internal.h"
#include "harness.h"
#include "kest/bdb.h"
#include "kest/err.h"
#include "kest/szlist.h"

namespace {

constexpr const char *kStore = "/var/lib/kest/test.db";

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
    ASSERT_EQ(6u, all.size());
    EXPECT_EQ(Key(KLIBBDB_KEY_DEPRECATED), all[0].first);
    EXPECT_EQ(std::string(KLIBBDB_KEY_SYNC_TIME), all[1].first);
    EXPECT_EQ(Key("#KEST@SYNC@TIME@/etc/source.conf"), all[2].first);
    uint32_t t = 0;
    memcpy(&t, all[1].second.data(), 4);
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
    EXPECT_EQ(6u, Dump(kStore).size());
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

    Records dump = Dump(kStore);
    ASSERT_EQ(2u, dump.size());
    EXPECT_EQ(key, dump[0].first);  // "/etc" sorts before "/tmp"
    EXPECT_EQ(Key(("#KEST@SYNC@TIME@" + path239).c_str()), dump[1].first);
}

TEST_F(Bdb, BadStoreFilesAndOpenErrors)
{
    // Not a B-tree store: deleted, and the next create starts afresh.
    harness::WriteFile(kStore, std::string(8192, 'g'));
    EXPECT_EQ(nullptr, KLIBCBdbOpen(kStore, O_RDWR, 0));
    EXPECT_EQ(ERR_DB_FORMAT, KLIBCErrGet());
    EXPECT_FALSE(harness::Exists(kStore));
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

    // A store cut short (pages lost): every access fails cleanly.
    unlink(kStore);
    p = Open();
    ASSERT_NE(nullptr, p);
    std::string last;
    for (int i = 0; i < 3000; ++i) {
        last = Key(("key" + std::to_string(10000 + i)).c_str());
        ASSERT_EQ(0, Set(p, last, "value of some length " + std::to_string(i)));
    }
    ASSERT_EQ(0, KLIBCBdbClose(p));
    struct stat st;
    ASSERT_EQ(0, stat(kStore, &st));
    ASSERT_EQ(0, truncate(kStore, st.st_size / 3));
    p = KLIBCBdbOpen(kStore, O_RDWR, 0);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ("<none>", Get(p, last));
    EXPECT_EQ(ERR_DB_GET, KLIBCErrGet());
    EXPECT_TRUE(harness::SyslogContains("db->get failed."));
    char *pKey = nullptr;
    size_t cbKey = 0;
    pBuf = nullptr;
    cb = 0;
    int r = 0;
    for (int i = 0; i < 5000 && 0 == r; ++i)
        r = KLIBCBdbCursorGet(p, 1, &pKey, &cbKey, &pBuf, &cb);
    EXPECT_EQ(-1, r);
    EXPECT_EQ(ERR_DB_GET, KLIBCErrGet());
    KLIBCBdbFree(pKey);
    KLIBCBdbFree(pBuf);
    EXPECT_EQ(0, KLIBCBdbClose(p));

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

}  // namespace
