// Pool metadata areas (images built here, big-endian), pool LV names, the
// deletion of a pool LV with the fake LVM kit, and the space description file.
#include <gtest/gtest.h>

#include <cstring>
#include <dirent.h>
#include <map>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "kest/err.h"
#include "kest/space.h"
#include "kill_point.h"
#include "lvm_fixture.h"
#include "storage_fixture.h"

using namespace storage_test;

namespace {

using Bytes = std::vector<uint8_t>;
const std::string kArea = "/dev/vg1/kest_vg_reserved_area";

// Writes the most significant byte first, so 3 becomes 00 00 00 03. The vector must already reach
// at + 4, because nothing here grows it.
void Put32(Bytes &b, size_t at, uint32_t v)
{
    b[at] = uint8_t(v >> 24);
    b[at + 1] = uint8_t(v >> 16);
    b[at + 2] = uint8_t(v >> 8);
    b[at + 3] = uint8_t(v);
}

// No terminator is copied. Shorter texts end at the zeros the image was filled with, and a text of
// exactly 1024 bytes fills its field with no zero after it.
void PutText(Bytes &b, size_t at, const std::string &t) { memcpy(b.data() + at, t.data(), t.size()); }

// Header and the records {key, value} in slot order; count as given.
Bytes Area(const std::vector<std::pair<std::string, std::string>> &records, uint32_t count, uint32_t version = 1,
           const std::string &magic = SPACE_POOL_META_MAGIC, size_t extraSlots = 0)
{
    // A 72-byte header is followed by slots of 2048 bytes, the key in the first 1024 and the value
    // in the rest. Record 1 thus has its key at 2120 and its value at 3144.
    Bytes b(72 + 2048 * (records.size() + extraSlots), 0);
    PutText(b, 0, magic);
    Put32(b, 64, version);
    // The count is passed separately because it covers live records, not slots: three slots with
    // one "@deleted" among them carry a count of 2.
    Put32(b, 68, count);
    for (size_t i = 0; i < records.size(); ++i) {
        PutText(b, 72 + 2048 * i, records[i].first);
        PutText(b, 72 + 2048 * i + 1024, records[i].second);
    }
    return b;
}

void WriteArea(const Bytes &b) { harness::WriteFile(kArea, std::string(b.begin(), b.end()), 0600); }

Bytes ReadArea()
{
    std::string s = harness::ReadFile(kArea);
    return Bytes(s.begin(), s.end());
}

int OpenFds()
{
    // The descriptor opendir holds is itself listed, so the result is one higher than without the
    // scan. That cancels out when two results are compared.
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (dirent *e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

// What the scans see (every live record) and the header's count.
struct Seen {
    // A map ignores slot order, so images whose records sit in different slots compare equal as
    // long as the same pairs are live.
    std::map<std::string, std::string> records;
    uint32_t count = 0;
    bool operator==(const Seen &o) const { return records == o.records && count == o.count; }
};

// The records come through the library's own scan, but the count is taken from the raw bytes. A
// count that disagrees with what the scan returns therefore shows up.
Seen Look()
{
    Seen s;
    KLIBSZHASH *hash = KLIBCSzHashAlloc(64);
    EXPECT_EQ(KESTSpacePoolMetaEnum("/dev/vg1", &hash), 0);
    KLIBSZLIST *keys = KLIBCSzListAlloc(16);
    KLIBCSzHashEnumKey(hash, &keys);
    // Keys and values are copied into strings here, before the list and the hash are freed.
    for (int i = 0; i < keys->nItem; ++i) s.records[keys->items[i]] = KLIBCSzHashGetValue(hash, keys->items[i]);
    KLIBCSzListFree(keys);
    KLIBCSzHashFree(hash);
    Bytes b = ReadArea();
    // Reverses Put32 for the count field at offset 68.
    s.count = uint32_t(b[68]) << 24 | uint32_t(b[69]) << 16 | uint32_t(b[70]) << 8 | b[71];
    return s;
}

std::string Show(const Seen &s)
{
    std::string t = "count " + std::to_string(s.count) + ":";
    for (const auto &[k, v] : s.records) t += " " + k + "=" + v;
    return t;
}

}  // namespace

// An add or a delete killed at every change of the area, then run again: each
// point leaves the old records with the old count or the new ones with the
// new count (never a new LUN reading a deleted LUN's path, never a record
// hidden behind a count too low), and the rerun ends as one uncut run.
TEST(PoolMeta, KilledAddAndDeleteAreWholeOrAbsent)
{
    // Without tracing the calls cannot be cut one by one, so the test is skipped rather than
    // passed.
    if (!harness::TracerKnowsCalls()) GTEST_SKIP() << "no tracing here";
    using Records = std::vector<std::pair<std::string, std::string>>;
    // Three slots, two of them live; used with count 2. A new record has a free slot available
    // ahead of the live iscsi_2.
    const Records withFree = {{"iscsi_1", "LUN-A"}, {"@deleted", "LUN-OLD"}, {"iscsi_2", "LUN-B"}};
    const Records three = {{"iscsi_1", "LUN-A"}, {"iscsi_2", "LUN-B"}, {"iscsi_3", "LUN-C"}};
    // Before and after are the two states a cut may leave. Each pairs the visible records with the
    // count that belongs to them, so new records with the old count match neither.
    const struct Case {
        const char *what;
        Records image;
        uint32_t count;
        bool add;  // else delete
        const char *key, *value;
        Seen before, after;
    } cases[] = {
        {"add into a free slot before a live record", withFree, 2, true, "iscsi_3", "LUN-C",
         {{{"iscsi_1", "LUN-A"}, {"iscsi_2", "LUN-B"}}, 2},
         {{{"iscsi_1", "LUN-A"}, {"iscsi_2", "LUN-B"}, {"iscsi_3", "LUN-C"}}, 3}},
        {"add after the last record", {{"iscsi_1", "LUN-A"}}, 1, true, "iscsi_3", "LUN-C",
         {{{"iscsi_1", "LUN-A"}}, 1}, {{{"iscsi_1", "LUN-A"}, {"iscsi_3", "LUN-C"}}, 2}},
        {"delete the first record", three, 3, false, "iscsi_1", nullptr,
         {{{"iscsi_1", "LUN-A"}, {"iscsi_2", "LUN-B"}, {"iscsi_3", "LUN-C"}}, 3},
         {{{"iscsi_2", "LUN-B"}, {"iscsi_3", "LUN-C"}}, 2}},
        {"delete the last record", three, 3, false, "iscsi_3", nullptr,
         {{{"iscsi_1", "LUN-A"}, {"iscsi_2", "LUN-B"}, {"iscsi_3", "LUN-C"}}, 3},
         {{{"iscsi_1", "LUN-A"}, {"iscsi_2", "LUN-B"}}, 2}},
        {"delete behind a free slot", withFree, 2, false, "iscsi_1", nullptr,
         {{{"iscsi_1", "LUN-A"}, {"iscsi_2", "LUN-B"}}, 2}, {{{"iscsi_2", "LUN-B"}}, 1}},
    };
    // Opens, does one operation and closes, so a rerun starts from what is in the area and not
    // from an old handle. An add returns 0 on success; a delete returns 1 when it found the key
    // and 0 when it did not.
    auto run = [](const Case &c) {
        SPACE_POOL_META meta{};
        SPACE_POOL_META_OPS ops{};
        if (KESTSpacePoolMetaOpen("/dev/vg1", O_RDWR, &meta, &ops) != 0)
            return -1;
        int rc = c.add ? ops.PoolMetaAdd(&meta, c.key, c.value) : ops.PoolMetaDelete(&meta, c.key);
        KESTSpacePoolMetaClose(&meta);
        return rc;
    };
    for (const Case &c : cases) {
        long points = 0;
        // Round n cuts the operation at its n-th change. The loop has no upper bound of its own
        // and ends once the operation finishes with fewer than n changes.
        for (long n = 1;; ++n) {
            // The image is rebuilt each round, because the rerun and the extra add of the round
            // before have changed it.
            WriteArea(Area(c.image, c.count));
            ASSERT_TRUE(Look() == c.before) << c.what;
            bool finished = false;
            // A successful delete returns 1, so every result from 0 up is turned into exit value 0
            // here.
            long reached = harness::RunKilledAt([&] { return run(c) >= 0 ? 0 : 1; }, n, &finished);
            ASSERT_GE(reached, 0);
            Seen cut = Look();
            EXPECT_TRUE(cut == c.before || cut == c.after) << c.what << ", killed at " << n << ": " << Show(cut);
            // Fewer than n changes were reached, so nothing was cut. The operation must have
            // finished and left the new state, and there are no further points to try.
            if (reached < n) {
                EXPECT_TRUE(finished) << c.what;
                EXPECT_TRUE(cut == c.after) << c.what << ": " << Show(cut);
                break;
            }
            ++points;
            // Run again: done as if never cut (an add already whole finds its key).
            ResetErr();
            int rc = run(c);
            // The state left by the cut decides what the rerun may answer. From the old state it
            // does the whole work: 0 for an add, 1 for a delete.
            if (cut == c.before) {
                EXPECT_EQ(rc, c.add ? 0 : 1) << c.what << ", killed at " << n;
            } else {
                // The work was already complete: an add now fails on the existing key, and a
                // delete finds nothing to remove and returns 0.
                EXPECT_EQ(rc, c.add ? -1 : 0) << c.what << ", killed at " << n;
            }
            EXPECT_TRUE(Look() == c.after) << c.what << ", rerun after " << n << ": " << Show(Look());
            // The area still takes another record and finds every one.
            SPACE_POOL_META meta{};
            SPACE_POOL_META_OPS ops{};
            ASSERT_EQ(KESTSpacePoolMetaOpen("/dev/vg1", O_RDWR, &meta, &ops), 0);
            // The key iscsi_9 is in none of the images, so this add must succeed. It would expose
            // leftovers that do not show in a plain scan, such as a stray copy that becomes
            // visible when the count rises.
            EXPECT_EQ(ops.PoolMetaAdd(&meta, "iscsi_9", "LUN-Z"), 0) << c.what << ", after " << n;
            KESTSpacePoolMetaClose(&meta);
            // The expected state is the finished one plus one record, for example count 3 becomes
            // 4.
            Seen more = c.after;
            more.records["iscsi_9"] = "LUN-Z";
            ++more.count;
            EXPECT_TRUE(Look() == more) << c.what << ", add after " << n << ": " << Show(Look());
        }
        // Without a single cut the case would have proved nothing.
        EXPECT_GE(points, 1) << c.what;
        printf("%s: %ld kill points\n", c.what, points);
    }
}

namespace {
}  // namespace

TEST(PoolMeta, OpenRefusesBadHeadersWithoutLeaking)
{
    const struct {
        const char *what;
        Bytes image;
    } rows[] = {
        {"bad magic", Area({}, 0, 1, "TARVENIK_POOL_META_SUPER_BLOCX")},
        {"version 2", Area({}, 0, 2)},
        {"short header", Bytes(40, 0)},
    };
    // The log socket takes a descriptor of its own. Were it opened inside the first refused open,
    // the counts before and after would differ and look like a leak.
    syslog(LOG_DEBUG, "first line: the log socket is open from here on");
    for (const auto &r : rows) {
        WriteArea(r.image);
        int before = OpenFds();
        SPACE_POOL_META meta{};
        SPACE_POOL_META_OPS ops{};
        EXPECT_EQ(KESTSpacePoolMetaOpen("/dev/vg1", O_RDONLY, &meta, &ops), -1) << r.what;
        // The struct starts zeroed, with fd 0, so the -1 must have been set by the failed open. A
        // caller cannot mistake descriptor 0 for an open area.
        EXPECT_EQ(meta.fd, -1) << r.what;
        EXPECT_EQ(OpenFds(), before) << r.what;
    }
    EXPECT_TRUE(harness::SyslogContains("bad magic number: TARVENIK_POOL_META_SUPER_BLOCX"));
    EXPECT_TRUE(harness::SyslogContains("failed to init pool meta operators, version: 2"));
    // Over-long paths are refused, not cut; a missing area, and no flag makes one.
    SPACE_POOL_META meta{};
    SPACE_POOL_META_OPS ops{};
    // With "/kest_vg_reserved_area" added, the path comes to 267 characters.
    std::string longVg = "/dev/" + std::string(240, 'v');
    ResetErr();
    EXPECT_EQ(KESTSpacePoolMetaOpen(longVg.c_str(), O_RDONLY, &meta, &ops), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    // The area has to exist already: O_CREAT and O_TRUNC from the caller must not bring one into
    // being.
    EXPECT_EQ(KESTSpacePoolMetaOpen("/dev/vg2", O_RDWR | O_CREAT | O_TRUNC, &meta, &ops), -1);
    EXPECT_FALSE(harness::Exists("/dev/vg2/kest_vg_reserved_area"));
}

TEST(PoolMeta, OperationsOnImages)
{
    struct Case {
        const char *what;
        Bytes image;
        int op;  // 0 add, 1 set, 2 delete
        const char *key, *value;
        int result;
        unsigned err;
        // Compared byte for byte, including leftover values and extra slots, so this fixes the
        // layout and not merely the visible records.
        Bytes want;  // the image afterwards
    };
    // In the first row the live K2 moves into the free slot and K3 takes K2's old one: K1,
    // @deleted, K2 becomes K1, K2, K3. In the delete row the area grows to three slots: with the
    // copy of K1 in slot 2 and slot 0 marked, count 2 still reads as both records, while count 1
    // reads as K2 alone.
    const Case cases[] = {
        // The first free slot is reused; a live duplicate after it is still found.
        {"add into the free slot", Area({{"K1", "a"}, {"@deleted", "old"}, {"K2", "b"}}, 2), 0, "K3", "c", 0, 0,
         Area({{"K1", "a"}, {"K2", "b"}, {"K3", "c"}}, 3)},
        {"add a key that lives after the free slot", Area({{"K1", "a"}, {"@deleted", "old"}, {"K2", "b"}}, 2), 0,
         "K2", "x", -1, ERR_KEY_EXISTS, Area({{"K1", "a"}, {"@deleted", "old"}, {"K2", "b"}}, 2)},
        {"add after the last record", Area({{"K1", "a"}, {"K2", "b"}}, 2), 0, "K3", "c", 0, 0,
         Area({{"K1", "a"}, {"K2", "b"}, {"K3", "c"}}, 3)},
        {"add to an empty area", Area({}, 0), 0, "K1", "a", 0, 0, Area({{"K1", "a"}}, 1)},
        {"set", Area({{"K1", "a"}, {"K2", "b"}}, 2), 1, "K2", "new", 1, 0, Area({{"K1", "a"}, {"K2", "new"}}, 2)},
        {"set absent", Area({{"K1", "a"}}, 1), 1, "K9", "x", 0, 0, Area({{"K1", "a"}}, 1)},
        // Delete marks the key, keeps the value bytes, lowers the count; the
        // copy that stood in for it beyond the last record is marked too.
        {"delete", Area({{"K1", "a"}, {"K2", "b"}}, 2), 2, "K1", nullptr, 1, 0,
         Area({{"@deleted", "a"}, {"K2", "b"}, {"@deleted", "a"}}, 1)},
        {"delete absent", Area({{"K1", "a"}}, 1), 2, "K9", nullptr, 0, 0, Area({{"K1", "a"}}, 1)},
        // A count read little-endian on a big-endian area runs past it: refused.
        {"count beyond the area", [] { Bytes b = Area({{"K1", "a"}}, 0); b[68] = 1; return b; }(), 0, "K2", "x",
         -1, ERR_READ_FAILED, [] { Bytes b = Area({{"K1", "a"}}, 0); b[68] = 1; return b; }()},
    };
    // Opening succeeds in each row, even where byte 68 makes the count 0x01000000, or 16777216,
    // for a single slot. It is the operation that runs past the end and fails, leaving the area
    // unchanged.
    for (const auto &c : cases) {
        WriteArea(c.image);
        SPACE_POOL_META meta{};
        SPACE_POOL_META_OPS ops{};
        ASSERT_EQ(KESTSpacePoolMetaOpen("/dev/vg1", O_RDWR, &meta, &ops), 0) << c.what;
        // Clears the error, so the code checked below comes from this operation and not from an
        // earlier row.
        ResetErr();
        int rc = c.op == 0 ? ops.PoolMetaAdd(&meta, c.key, c.value)
                 : c.op == 1 ? ops.PoolMetaSet(&meta, c.key, c.value)
                             : ops.PoolMetaDelete(&meta, c.key);
        EXPECT_EQ(rc, c.result) << c.what;
        // Zero in the table means the error code is not checked.
        if (c.err != 0) {
            EXPECT_EQ(KLIBCErrGet(), c.err) << c.what;
        }
        KESTSpacePoolMetaClose(&meta);
        EXPECT_TRUE(ReadArea() == c.want) << c.what;
    }
    WriteArea(Area({{"K1", "a"}}, 1));
    // Unlike the handle's delete, which returns 1 or 0, this call returns 0 whether or not the key
    // was there.
    EXPECT_EQ(KESTSpacePoolMetaDelete("/dev/vg1", "K9"), 0);
    EXPECT_EQ(KESTSpacePoolMetaDelete("/dev/vg1", "K1"), 0);
    // K1 was the last record, so no copy had to stand in for it and the area keeps its single
    // slot.
    EXPECT_TRUE(ReadArea() == Area({{"@deleted", "a"}}, 0));
}

TEST(PoolMeta, LookupsAndOneHandleForSeveralOperations)
{
    // Fields that fill their 1024 bytes are read terminated.
    const std::string fullKey(1024, 'k'), fullValue(1024, 'v');
    // Four slots with count 3: the deleted one takes no part in the count, so the scan still has
    // to reach the last record.
    WriteArea(Area({{"iscsi_1", "LUN-A"}, {"@deleted", "LUN-B"}, {"iscsi_2", "LUN-C"}, {fullKey, fullValue}}, 3));
    char out[2048];
    const struct {
        const char *key, *value;
        int result;
        std::string out;
    } gets[] = {
        {"iscsi_2", nullptr, 1, "LUN-C"},
        {nullptr, "LUN-A", 1, "iscsi_1"},
        {nullptr, "LUN-B", 0, "untouched"},  // a deleted record's value
        {"@deleted", nullptr, 0, "untouched"},
        {"iscsi_9", nullptr, 0, "untouched"},
        {fullKey.c_str(), nullptr, 1, fullValue},
    };
    for (const auto &g : gets) {
        // The preset text shows that a lookup without a match leaves the buffer as it was.
        strcpy(out, "untouched");
        // With a key given the value is returned, and with a value given the key. The marker
        // "@deleted" does not work as a key, although it is stored in the key field.
        SPACE_POOL_META_PAIR pair{g.key, g.value};
        EXPECT_EQ(KESTSpacePoolMetaGet("/dev/vg1", &pair, out, sizeof out), g.result);
        EXPECT_EQ(std::string(out), g.out);
    }
    KLIBSZHASH *hash = KLIBCSzHashAlloc(8192);
    ASSERT_EQ(KESTSpacePoolMetaEnum("/dev/vg1", &hash), 0);
    EXPECT_EQ(hash->nItems, 3);
    EXPECT_STREQ(KLIBCSzHashGetValue(hash, "iscsi_1"), "LUN-A");
    KLIBCSzHashFree(hash);
    // Each operation starts at the first record: one handle serves several.
    SPACE_POOL_META meta{};
    SPACE_POOL_META_OPS ops{};
    ASSERT_EQ(KESTSpacePoolMetaOpen("/dev/vg1", O_RDWR, &meta, &ops), 0);
    // This lookup moves the handle into the records. The add after it still has to check every key
    // and find the right end, and the last lookup has to find the first record again.
    EXPECT_EQ(ops.PoolMetaGetByKey(&meta, "iscsi_1", out, sizeof out), 1);
    EXPECT_EQ(ops.PoolMetaAdd(&meta, "iscsi_3", "LUN-D"), 0);
    EXPECT_EQ(ops.PoolMetaGetByKey(&meta, "iscsi_3", out, sizeof out), 1);
    EXPECT_STREQ(out, "LUN-D");
    EXPECT_EQ(ops.PoolMetaGetByValue(&meta, "LUN-A", out, sizeof out), 1);
    KESTSpacePoolMetaClose(&meta);
    // With neither key nor value there is nothing to search for, which is an error and not "not
    // found".
    SPACE_POOL_META_PAIR none{nullptr, nullptr};
    EXPECT_EQ(KESTSpacePoolMetaGet("/dev/vg1", &none, out, sizeof out), -1);
}

TEST(PoolLvName, ParseAndGet)
{
    WriteArea(Area({{"iscsi_1", "LUN-A"}, {"iscsi_7", "LUN-SEVEN"}}, 2));
    // The name "lv" carries no number, so its volume path has to come from the block. The other
    // names are parsed without one.
    KEST_BLOCK block{};
    strcpy(block.path, "/volume5");
    block.type = SPACE_TYPE_VOLUME;
    const struct {
        const char *name;
        bool withBlock;
        int result;
        const char *out;
        uint32_t type;
    } parses[] = {
        {"lv", true, 0, "/volume5", SPACE_TYPE_VOLUME},
        {"lv", false, -1, "untouched", 99},
        {"volume_3", false, 0, "/volume3", SPACE_TYPE_VOLUME},
        {"iscsi_1", false, 0, "LUN-A", SPACE_TYPE_ISCSI},
        {"iscsi_12", false, 0, "untouched", SPACE_TYPE_ISCSI},  // no record: out as it was
        {"kest_vg_reserved_area", false, 0, "untouched", 99},
        {"data_1", false, -1, "untouched", 99},
    };
    // A result of 0 does not mean both outputs were written. iscsi_12 sets the type but leaves the
    // text, having no record, and the reserved area's name sets neither. Callers have to preset
    // their buffers.
    for (const auto &p : parses) {
        char out[256] = "untouched";
        uint32_t type = 99;
        SPACE_POOL_LV lv{p.withBlock ? &block : nullptr, p.name, "/dev/vg1"};
        EXPECT_EQ(KESTSpacePoolLVNameParse(&lv, out, sizeof out, &type), p.result) << p.name;
        EXPECT_STREQ(out, p.out) << p.name;
        EXPECT_EQ(type, p.type) << p.name;
    }
    EXPECT_TRUE(harness::SyslogContains("Unknown lv name 'data_1'"));

    // A pool whose group holds iscsi_0, iscsi_1 and iscsi_3.
    KESTSpaceTmpFolderCreate();
    // Builds a space map with the given number of LUNs but leaves out number 2. At 1000 the gap is
    // closed, so iscsi_0 to iscsi_999 are all taken.
    auto poolMap = [](int luns) {
        std::string m = "<?xml version=\"1.0\"?>\n<spaces>\n\t<space path=\"/dev/vg1\" reference=\"@storage_pool\" >\n"
                        "\t\t<device>\n\t\t\t<lvm path=\"/dev/vg1\" uuid=\"u\" status=\"normal\">\n\t\t\t</lvm>\n"
                        "\t\t</device>\n\t\t<reference>\n\t\t\t<iscsitrgs>\n";
        for (int i = 0; i < luns; ++i)
            if (luns == 1000 || i != 2)
                m += "\t\t\t\t<iscsitrg path=\"L" + std::to_string(i) + "\" dev_path=\"/dev/vg1/iscsi_" +
                     std::to_string(i) + "\"/>\n";
        return m + "\t\t\t</iscsitrgs>\n\t\t</reference>\n\t</space>\n</spaces>\n";
    };
    harness::WriteFile(SPACE_MAP_FILE, poolMap(4), 0644);
    // LUN-SEVEN gets the name its metadata record holds, though the map does not list iscsi_7.
    // LUN-NEW has no record, so the numbers in the map decide: 0, 1 and 3 are used and 2 is free.
    // Without a pool there is nowhere to look, hence -1.
    const struct {
        const char *target, *pool;
        int result;
        const char *out;
    } gets[] = {
        {"/volume4", nullptr, 0, "volume_4"},
        {"lv", nullptr, 0, "lv"},
        {"LUN-SEVEN", "/dev/vg1", 0, "iscsi_7"},  // already in the metadata
        {"LUN-NEW", "/dev/vg1", 0, "iscsi_2"},    // the first free number
        {"LUN-NEW", nullptr, -1, ""},
    };
    for (const auto &g : gets) {
        char out[64] = "";
        SPACE_POOL_TARGET t{g.target, g.pool};
        EXPECT_EQ(KESTSpacePoolLVNameGet(&t, out, sizeof out), g.result) << g.target;
        EXPECT_STREQ(out, g.out) << g.target;
    }
    // With 1000 LUNs in the map no number is left, so the call fails instead of handing out a name
    // in use.
    harness::WriteFile(SPACE_MAP_FILE, poolMap(1000), 0644);
    char out[64] = "";
    SPACE_POOL_TARGET full{"LUN-NEW", "/dev/vg1"};
    EXPECT_EQ(KESTSpacePoolLVNameGet(&full, out, sizeof out), -1);
    EXPECT_TRUE(harness::SyslogContains("failed to get new lv name for LUN-NEW"));
}

TEST(PoolLvDelete, RemovedOrReportedAndHostileNamesRunNothing)
{
    FakeLvm lvm;
    lvm.AddVg("vg1", "VG1", 1 << 30, 0, 4 << 20);
    lvm.AddLv("vg1", "iscsi_1", "LV1", 1 << 20);
    WriteArea(Area({{"iscsi_1", "LUN-A"}}, 1));
    ASSERT_EQ(KESTSpacePoolLVDelete("/dev/vg1", "/dev/vg1/iscsi_1"), 0);
    EXPECT_TRUE(ReadArea() == Area({{"@deleted", "LUN-A"}}, 0));  // the record goes too
    // The plain removal worked, so the forced one through dmsetup was not needed.
    EXPECT_TRUE(harness::FakeCalls("/sbin/dmsetup").empty());

    // lvremove fails: the forced removal takes the nodes away, dmsetup's output in its log.
    harness::InstallFake("/sbin/lvremove", {5, "", "", ""});
    harness::InstallFake("/sbin/dmsetup", {0, "removed\n", "", ""});
    // A plain file stands in for the device node, so its removal can be seen.
    harness::WriteFile("/dev/vg1/iscsi_2", "");
    WriteArea(Area({{"iscsi_2", "LUN-B"}}, 1));
    EXPECT_EQ(KESTSpacePoolLVDelete("/dev/vg1", "/dev/vg1/iscsi_2"), 0);
    EXPECT_FALSE(harness::Exists("/dev/vg1/iscsi_2"));
    // The mapper node's name joins group and LV with a dash: vg1 and iscsi_2 give vg1-iscsi_2.
    EXPECT_EQ(harness::FakeCalls("/sbin/dmsetup"),
              (std::vector<std::vector<std::string>>{{"remove", "/dev/mapper/vg1-iscsi_2"}}));
    EXPECT_EQ(harness::ReadFile("/var/log/dmsetup_remove_log"), "removed\n");
    EXPECT_TRUE(ReadArea() == Area({{"@deleted", "LUN-B"}}, 0));

    // Both fail and the mapper node stays: -1, the metadata deletion still tried.
    harness::InstallFake("/sbin/dmsetup", {1, "", "busy\n", ""});
    mkdir("/dev/mapper", 0755);
    // This node is still there after the failed dmsetup, which is what turns the result into -1.
    harness::WriteFile("/dev/mapper/vg1-iscsi_3", "");
    WriteArea(Area({{"iscsi_3", "LUN-C"}}, 1));
    EXPECT_EQ(KESTSpacePoolLVDelete("/dev/vg1", "/dev/vg1/iscsi_3"), -1);
    // The record goes even though the call reports failure, so after -1 the metadata no longer
    // names a LUN for this LV.
    EXPECT_TRUE(ReadArea() == Area({{"@deleted", "LUN-C"}}, 0));
    // The log holds the last run alone: "removed" from the earlier deletion is gone.
    EXPECT_EQ(harness::ReadFile("/var/log/dmsetup_remove_log"), "busy\n");

    // Hostile names and group paths: nothing runs, nothing is removed.
    harness::WriteFile("/etc/keep", "x");
    const struct {
        const char *vg, *name;
    } hostile[] = {{"/dev/vg1", ".."}, {"/dev/vg1", "a;b"}, {"/dev/../etc", "keep"}, {"/devil", "x"},
                   {"/dev/vg1/..", "x"}, {"/dev/vg01", "x"}};
    // The fake has already been called above, so the number of calls is compared instead of
    // expecting none.
    size_t calls = harness::FakeCalls("/sbin/dmsetup").size();
    for (const auto &h : hostile) {
        ResetErr();
        // Called directly, below the function that also edits the metadata. The row "/devil"
        // begins with "/dev" but is not under "/dev/", so a bare prefix check would let it
        // through.
        EXPECT_EQ(SpacePoolLVRemove(h.vg, h.name), -1) << h.vg << " " << h.name;
        EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    }
    EXPECT_EQ(harness::FakeCalls("/sbin/dmsetup").size(), calls);
    EXPECT_TRUE(harness::Exists("/etc/keep"));
    EXPECT_TRUE(harness::Exists("/dev/vg1"));
}

TEST(SpaceMeta, DescriptionFile)
{
    KESTSpaceTmpFolderCreate();
    // Each item is allocated here and handed to the list by the push; the single
    // KESTSpaceMetaFree(list) below releases them together.
    auto item = [](const char *name, const char *desc, const char *reuse) {
        SPACE_META *m = KESTSpaceMetaAlloc();
        strcpy(m->name, name);
        strcpy(m->desc, desc);
        strcpy(m->reuse_space_id, reuse);
        return m;
    };
    SPACE_META *list = nullptr;
    ASSERT_EQ(KESTSpaceMetaPush(&list, item("/dev/vg1/volume_1", "", "")), 0);
    ASSERT_EQ(KESTSpaceMetaPush(&list, item("/dev/md2", "my \"best\" volume", "r1")), 0);
    ASSERT_EQ(KESTSpaceMetaPush(&list, item("/dev/md3", "two\nlines", "")), 0);
    // Without a list head there is nowhere to attach the item. The refused list stays usable and
    // is dumped below.
    EXPECT_EQ(KESTSpaceMetaPush(nullptr, list), -1);
    // A planted link is replaced, never followed; the umask plays no part.
    ASSERT_EQ(symlink("/etc/victim", SPACE_META_FILE), 0);
    // This mask would turn a file created as 0644 into 0600, so the mode checked below shows that
    // it is set regardless of the mask.
    mode_t old = umask(077);
    ASSERT_EQ(KESTSpaceMetaDump2File(list), 0);
    umask(old);
    // Entries appear in the order they were pushed, and quotes inside a description are written as
    // they are. The third item is left out because its line break would split the entry, yet the
    // dump still returns 0.
    EXPECT_EQ(harness::ReadFile(SPACE_META_FILE),
              "[/dev/vg1/volume_1]\n\t desc=\"\"\n\t reuse_space_id=\"\"\n"
              "[/dev/md2]\n\t desc=\"my \"best\" volume\"\n\t reuse_space_id=\"r1\"\n");
    struct stat st;
    // lstat looks at the name itself; stat would follow a link left in place and report on its
    // target.
    ASSERT_EQ(lstat(SPACE_META_FILE, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_FALSE(harness::Exists("/etc/victim"));
    EXPECT_TRUE(harness::SyslogContains("bad space meta [/dev/md3], skipped"));
    KESTSpaceMetaFree(list);
    // A null list empties the file, so descriptions from an earlier dump do not linger.
    ASSERT_EQ(KESTSpaceMetaDump2File(nullptr), 0);
    EXPECT_EQ(harness::ReadFile(SPACE_META_FILE), "");
}
