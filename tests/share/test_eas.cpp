// The extended-attribute stream file: its layout byte for byte, the write
// table, locks, damaged files and failed writes.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "share_helpers.h"
#include "kest/byteorder.h"
#include "kest/eas.h"
#include "kest/err.h"

namespace {

using sharetest::kUntouched;
using sharetest::ResetErr;
// Stream opens this file without truncating it, so tests that state a table from scratch, and
// ThreeAttrFile, count on it being absent or empty when they begin.
const std::string kStream = "/volume1/s/@eaDir/a.txt@KestEAStream";

using Bytes = std::string;

// No bounds check here: the string must already hold off + 4 bytes. Decode therefore tests for the
// 120 header bytes before its first call.
uint32_t Be32(const Bytes &b, size_t off) { return load_be32(reinterpret_cast<const uint8_t *>(b.data()) + off); }
uint16_t Be16(const Bytes &b, size_t off) { return load_be16(reinterpret_cast<const uint8_t *>(b.data()) + off); }
// Overwrites four bytes in place and never grows the string, so a damage case that needs a longer
// file has to push_back as well.
void SetBe32(Bytes *b, size_t off, uint32_t v) { store_be32(reinterpret_cast<uint8_t *>(&(*b)[off]), v); }
void SetBe16(Bytes *b, size_t off, uint16_t v) { store_be16(reinterpret_cast<uint8_t *>(&(*b)[off]), v); }

// An open stream file and its handle, closed at scope exit.
struct Stream {
    int fd = -1;
    KESTEAS *eas = nullptr;
    // An existing file is kept as it is, and the descriptor is read-write even for a read lock,
    // which lets a test upgrade the lock later. The error is reset between the two opens, so
    // KLIBCErrGet afterwards speaks of KESTEASOpen alone. Failure leaves eas null and is not
    // reported here: the tests check it.
    explicit Stream(const std::string &path = kStream, int lock = KESTEAS_LOCK_WRITE, bool create = true)
    {
        if (create && !harness::Exists(path)) harness::WriteFile(path, "", 0777);
        fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        ResetErr();
        if (fd >= 0) eas = KESTEASOpen(fd, lock);
    }
    // The handle goes first because it was opened on fd. The null test matters too:
    // KESTEASClose(nullptr) is itself an error and would replace the code of a failed open.
    ~Stream()
    {
        if (eas != nullptr) KESTEASClose(eas);
        if (fd >= 0) close(fd);
    }
    // Resets the error first, so a code read after the call belongs to this write. In flags, bit 0
    // allows an existing attribute to be changed and bit 1 demands that it exists. The default
    // carries bit 0, so plain calls work for new and existing names alike.
    int Write(const std::string &name, const Bytes &value, uint32_t position = 0, int flags = KESTEAS_WRITE_REPLACE)
    {
        ResetErr();
        return KESTEASWrite(eas, name.c_str(), value.data(), static_cast<uint32_t>(value.size()), position, flags);
    }
};

struct Attr {
    std::string name;
    Bytes value;
    bool operator==(const Attr &o) const { return name == o.name && value == o.value; }
};
// Used by gtest when a comparison fails. Only the size is printed, as in comment=5B, so two
// different values of equal length look the same in the message.
std::ostream &operator<<(std::ostream &os, const Attr &a) { return os << a.name << "=" << a.value.size() << "B"; }

// The file read back by an independent decoder, checking the invariants the
// writer keeps; fails the test on any break.
std::vector<Attr> Decode(const Bytes &f)
{
    std::vector<Attr> attrs;
    EXPECT_GE(f.size(), 120u);
    // EXPECT_GE only records the failure and carries on, so this return is what keeps the fixed
    // offsets below inside the string.
    if (f.size() < 120) return attrs;
    EXPECT_EQ(Be32(f, 0), 0x00051607u);
    EXPECT_EQ(Be32(f, 4), 0x00020000u);
    EXPECT_EQ(f.substr(8, 16), "Mac OS X        ");
    EXPECT_EQ(Be16(f, 24), 2u);
    // For the file of ThreeAttrFile the entries take 20 + 32 + 16 = 68 bytes, so start is 120 + 68
    // = 188, length is 5 + 32 + 7 = 44 and total is 232.
    const uint32_t total = Be32(f, 92), start = Be32(f, 96), length = Be32(f, 100);
    // Two 12-byte descriptors of id, offset and length stand at 26 and 38. The first area begins
    // at 50, right behind them, and runs to the total; the second is empty and sits at the total.
    // Both must follow each time the total changes.
    EXPECT_EQ(Be32(f, 26), 9u);
    EXPECT_EQ(Be32(f, 30), 50u);
    EXPECT_EQ(Be32(f, 34), total - 50);
    EXPECT_EQ(Be32(f, 38), 2u);
    EXPECT_EQ(Be32(f, 42), total);
    EXPECT_EQ(Be32(f, 46), 0u);
    EXPECT_EQ(f.substr(84, 4), "ATTR");
    EXPECT_EQ(total, start + length);
    // Not an equality: bytes behind the total are allowed, and they do occur after an attribute is
    // removed or when other data follows.
    EXPECT_GE(f.size(), total);
    // Two cursors move together: pos through the table and value through the data area. Each
    // entry's offset must equal the running value cursor, which rules out gaps, overlaps and a
    // data order that differs from the table order.
    size_t pos = 120;
    uint32_t value = start;
    for (unsigned i = 0; i < Be16(f, 118); ++i) {
        uint32_t off = Be32(f, pos), len = Be32(f, pos + 4);
        // The length goes through uint8_t because it can reach 255; where char is signed, anything
        // above 127 would turn into a huge unsigned number.
        unsigned nameLen = static_cast<uint8_t>(f[pos + 10]);
        EXPECT_EQ(off, value) << "entry " << i;
        EXPECT_EQ(f[pos + 11 + nameLen - 1], '\0');
        // An entry is 11 fixed bytes plus the name with its NUL, rounded up to a multiple of 4.
        // For "a" the length is 2 and the size (2 + 14) & ~3 = 16; for the longest name it is (255
        // + 14) & ~3 = 268.
        size_t size = (nameLen + 14) & ~3u;
        for (size_t p = pos + 11 + nameLen; p < pos + size; ++p) EXPECT_EQ(f[p], '\0') << "padding";
        // substr would quietly shorten a value that runs over the end, so this is reported by hand
        // and the walk stops.
        if (off + len > f.size()) {
            ADD_FAILURE() << "value past the end";
            break;
        }
        attrs.push_back({std::string(f.c_str() + pos + 11), f.substr(off, len)});
        value += len;
        pos += size;
    }
    // The table must end exactly where the data starts and the values exactly at the total, so a
    // wrong attribute count shows up here even if every entry looks right.
    EXPECT_EQ(pos, start);
    EXPECT_EQ(value, total);
    return attrs;
}

// The handle's header and table, for comparing before and after.
struct Snapshot {
    // The header is kept as raw bytes, but entries are copied field by field: their names are
    // pointers, and comparing those would compare addresses. The copies also stay valid when the
    // handle later changes its table.
    Bytes header;
    std::vector<std::tuple<uint32_t, uint32_t, uint16_t, uint8_t, std::string>> entries;
    bool operator==(const Snapshot &o) const { return header == o.header && entries == o.entries; }
};
Snapshot Snap(const KESTEAS *eas)
{
    Snapshot s;
    s.header.assign(reinterpret_cast<const char *>(&eas->header), sizeof eas->header);
    for (int i = 0; i < eas->header.attrCount; ++i) {
        const KESTEASENTRY &e = eas->entries[i];
        s.entries.emplace_back(e.offset, e.length, e.flags, e.nameLength, e.name ? e.name : "(null)");
    }
    return s;
}

// A good file of three attributes.
Bytes ThreeAttrFile()
{
    {
        // The inner block closes the handle before the file is read back. The result has data
        // start 188, data length 44 and a size of 232 bytes, with the values in the order written;
        // several tests below compute from these numbers.
        Stream s;
        EXPECT_EQ(s.Write("comment", "hello"), 5);
        EXPECT_EQ(s.Write("com.apple.FinderInfo", Bytes(32, 'F')), 32);
        EXPECT_EQ(s.Write("x", "1234567"), 7);
    }
    return harness::ReadFile(kStream);
}

} // namespace

// One attribute "a" of 3 bytes in an empty file: the 139-byte file, also on
// big-endian and 32-bit targets.
TEST(EasFile, GoldenOneAttribute)
{
    {
        Stream s;
        ASSERT_NE(s.eas, nullptr);
        EXPECT_EQ(s.eas->lockState, KESTEAS_LOCK_WRITE);
        EXPECT_EQ(s.Write("a", "xyz", 0, 1), 3);
    }
    Bytes f = harness::ReadFile(kStream);
    ASSERT_EQ(f.size(), 139u);
    EXPECT_EQ(f, harness::ReadFile(harness::SourceDir() + "/tests/data/share/eas_one_attr.bin"));
    EXPECT_EQ(Be32(f, 34), 89u);    // Finder-info entry length
    EXPECT_EQ(Be32(f, 42), 139u);   // resource-fork entry at the end
    EXPECT_EQ(Be32(f, 92), 139u);   // total size
    EXPECT_EQ(Be32(f, 96), 136u);   // data start
    EXPECT_EQ(Be32(f, 100), 3u);    // data length
    EXPECT_EQ(Be16(f, 118), 1u);    // one attribute
    // The length 16 is given because the literal holds NUL bytes, and the literal is split after
    // \x02 because the following a would be taken as another hex digit. Read in order: offset 0x88
    // = 136, length 3, flags 0, name length 2, the name with its NUL, three bytes of padding.
    EXPECT_EQ(f.substr(120, 16), Bytes("\0\0\0\x88\0\0\0\x03\0\0\x02" "a\0\0\0\0", 16));
    EXPECT_EQ(f.substr(136), "xyz");
    EXPECT_EQ(Decode(f), (std::vector<Attr>{{"a", "xyz"}}));

    // The fixture opens as it is.
    Stream again;
    ASSERT_NE(again.eas, nullptr);
    EXPECT_EQ(again.eas->header.attrCount, 1u);
    EXPECT_STREQ(again.eas->entries[0].name, "a");
    EXPECT_EQ(again.eas->entries[0].offset, 136u);
}

// Zero bytes is a valid start, unlike the 119 bytes in ShortFile: the handle gets an empty header
// in memory, with data start at 120 as no entries follow. Opening without writing must leave the
// file at zero bytes.
TEST(EasFile, EmptyFileIsNotWrittenUntilTheFirstWrite)
{
    Stream s;
    ASSERT_NE(s.eas, nullptr);
    EXPECT_EQ(s.eas->header.dataStart, 120u);
    EXPECT_EQ(s.eas->header.attrCount, 0u);
    EXPECT_EQ(s.eas->capacity, 5);
    EXPECT_EQ(harness::ReadFile(kStream), "");
}

// The write table: each row writes into the file the earlier rows left.
TEST(EasFile, WriteTable)
{
    Stream s;
    ASSERT_NE(s.eas, nullptr);
    // In after, the order counts: a successful write moves its attribute to the end of the table,
    // even if only a byte changed. An err_no of 0 means that errno is not looked at. Reordering or
    // removing a row changes what the later rows find.
    struct Row {
        const char *what;
        std::string name;
        Bytes value;
        uint32_t position;
        int flags;
        int result;
        int err_no;
        std::vector<Attr> after;
    } rows[] = {
        {"first attribute", "a", "xyz", 0, 1, 3, 0, {{"a", "xyz"}}},
        {"a second one moves the first value down and goes after it", "bb", "1234", 0, 1, 4, 0,
         {{"a", "xyz"}, {"bb", "1234"}}},
        {"2 bytes at position 5 of a new one: 5 zero bytes first", "p", "QR", 5, 0, 2, 0,
         {{"a", "xyz"}, {"bb", "1234"}, {"p", Bytes(5, '\0') + "QR"}}},
        {"a 10-byte value", "ten", "0123456789", 0, 1, 10, 0,
         {{"a", "xyz"}, {"bb", "1234"}, {"p", Bytes(5, '\0') + "QR"}, {"ten", "0123456789"}}},
        {"2 bytes at position 1 of the first: length kept, moved to the end", "a", "AB", 1, 1, 2, 0,
         {{"bb", "1234"}, {"p", Bytes(5, '\0') + "QR"}, {"ten", "0123456789"}, {"a", "xAB"}}},
        {"2 bytes at position 1 of the 10-byte value", "ten", "ab", 1, 1, 2, 0,
         {{"bb", "1234"}, {"p", Bytes(5, '\0') + "QR"}, {"a", "xAB"}, {"ten", "0ab3456789"}}},
        {"past its end: the value grows", "bb", "ZZ", 6, 1, 2, 0,
         {{"p", Bytes(5, '\0') + "QR"}, {"a", "xAB"}, {"ten", "0ab3456789"}, {"bb", Bytes("1234\0\0ZZ", 8)}}},
        {"existing without bit 0: EEXIST", "a", "no", 0, 0, -1, EEXIST,
         {{"p", Bytes(5, '\0') + "QR"}, {"a", "xAB"}, {"ten", "0ab3456789"}, {"bb", Bytes("1234\0\0ZZ", 8)}}},
        {"existing without bit 0, nothing to write: 0", "a", "", 0, 0, 0, EEXIST,
         {{"p", Bytes(5, '\0') + "QR"}, {"a", "xAB"}, {"ten", "0ab3456789"}, {"bb", Bytes("1234\0\0ZZ", 8)}}},
        {"missing with bit 1: ENOENT", "new", "no", 0, 3, -1, ENOENT,
         {{"p", Bytes(5, '\0') + "QR"}, {"a", "xAB"}, {"ten", "0ab3456789"}, {"bb", Bytes("1234\0\0ZZ", 8)}}},
        {"existing with bits 0 and 1", "p", "S", 0, 3, 1, 0,
         {{"a", "xAB"}, {"ten", "0ab3456789"}, {"bb", Bytes("1234\0\0ZZ", 8)}, {"p", Bytes(1, 'S') + Bytes(4, '\0') + "QR"}}},
        {"an empty value", "empty", "", 0, 1, 0, 0,
         {{"a", "xAB"}, {"ten", "0ab3456789"}, {"bb", Bytes("1234\0\0ZZ", 8)}, {"p", Bytes(1, 'S') + Bytes(4, '\0') + "QR"},
          {"empty", ""}}},
    };
    // Two traces: "ab" at position 1 of "0123456789" gives "0ab3456789", still 10 bytes. "ZZ" at
    // position 6 of the 4-byte "1234" first fills bytes 4 and 5 with zeros and gives 8 bytes.
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Bytes before = harness::ReadFile(kStream);
        errno = 0;
        EXPECT_EQ(s.Write(r.name, r.value, r.position, r.flags), r.result);
        // This also covers the row that returns 0 with EEXIST: having nothing to write is no
        // failure, yet the attribute is neither emptied nor moved to the end.
        if (r.err_no != 0) {
            EXPECT_EQ(errno, r.err_no);
            EXPECT_EQ(harness::ReadFile(kStream), before); // nothing changes
        }
        EXPECT_EQ(Decode(harness::ReadFile(kStream)), r.after);
    }
    // The handle kept up with the file: a fresh one sees the same table.
    Snapshot mine = Snap(s.eas);
    // The handle edits its table in memory along with the file. If the two drifted apart, the next
    // write would use wrong offsets, so the table is compared with one freshly read from disk.
    int fd2 = open(kStream.c_str(), O_RDWR);
    KESTEAS *other = KESTEASOpen(fd2, KESTEAS_LOCK_WRITE); // the same process: the lock is shared
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(Snap(other), mine);
    KESTEASClose(other);
    close(fd2);
}

TEST(EasFile, ReadLockRefusesWrites)
{
    ThreeAttrFile();
    Bytes before = harness::ReadFile(kStream);
    // The descriptor itself is read-write, so the refusal comes from the lock state in the handle
    // and not from the kernel. That is also why the upgrade below works without reopening.
    Stream s(kStream, KESTEAS_LOCK_READ);
    ASSERT_NE(s.eas, nullptr);
    EXPECT_EQ(s.Write("comment", "x"), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_ACCESS_DENIED);
    EXPECT_EQ(harness::ReadFile(kStream), before);
    // Upgraded, it writes.
    ASSERT_EQ(KESTEASLockSet(s.eas, KESTEAS_LOCK_WRITE), 0);
    EXPECT_EQ(s.Write("comment", "x"), 1);
}

// Entries of over 1024 bytes go out in several chunks and come back whole.
TEST(EasFile, LargeTable)
{
    std::vector<Attr> want;
    {
        Stream s;
        // Names run from 150 to 249 bytes and values from 0 to 33, so the first value is empty and
        // its write returns 0. The twelve entries take 2556 bytes, each of a different size, so
        // chunk borders fall inside entries.
        for (int i = 0; i < 12; ++i) {
            std::string name = std::string(150 + 9 * i, static_cast<char>('a' + i));
            Bytes value(static_cast<size_t>(i * 3), static_cast<char>('0' + i));
            ASSERT_EQ(s.Write(name, value), static_cast<int>(value.size()));
            want.push_back({name, value});
        }
        // A name of 254 bytes is the longest: entry size 268.
        ASSERT_EQ(s.Write(std::string(254, 'L'), "long"), 4);
        want.push_back({std::string(254, 'L'), "long"});
        // An empty handle has room for 5 entries; 13 entries have made it grow to 15.
        EXPECT_EQ(s.eas->capacity, 15);
    }
    Bytes f = harness::ReadFile(kStream);
    // With the 268 bytes of the last entry the table is 2824 bytes long, which needs at least
    // three chunks of 1024.
    EXPECT_GT(Be32(f, 96) - 120, 2048u);
    EXPECT_EQ(Decode(f), want);
    Stream again;
    ASSERT_NE(again.eas, nullptr);
    EXPECT_EQ(again.eas->header.attrCount, 13u);
}

TEST(EasFile, NameLimits)
{
    Stream s;
    // The length byte in an entry counts the NUL, so 254 characters store as 255, the largest
    // value it holds; 255 characters would need 256.
    EXPECT_EQ(s.Write(std::string(255, 'n'), "v"), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_NAME_TOO_LONG);
    EXPECT_EQ(s.Write(std::string(254, 'n'), "v"), 1);
    EXPECT_EQ(s.eas->entries[0].nameLength, 255u);
    // Sizes past 2^32 - 1 bytes cannot be described in the file.
    ResetErr();
    // Position plus size is 0xFFFFFFF1 and still fits 32 bits. Only with the header, the table and
    // the other value added does the total pass the limit, so the check has to cover the whole
    // file. It is tried for a new attribute here and for an existing one below.
    EXPECT_EQ(KESTEASWrite(s.eas, "big", "v", 1, 0xFFFFFFF0u, 1), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    ResetErr();
    EXPECT_EQ(KESTEASWrite(s.eas, std::string(254, 'n').c_str(), "v", 1, 0xFFFFFFF0u, 1), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(Decode(harness::ReadFile(kStream)), (std::vector<Attr>{{std::string(254, 'n'), "v"}}));
}

TEST(EasFile, Arguments)
{
    // The file stays empty during all the cases, so index 0 is already past the table in the
    // update case.
    Stream s;
    struct Case {
        const char *what;
        std::function<int()> call;
        unsigned err;
    } cases[] = {
        {"open without a descriptor", [] { return KESTEASOpen(-1, 1) ? 0 : -1; }, ERR_BAD_PARAMETERS},
        {"open with lock type 2", [&] { return KESTEASOpen(s.fd, 2) ? 0 : -1; }, ERR_BAD_PARAMETERS},
        {"close NULL", [] { return KESTEASClose(nullptr); }, ERR_BAD_PARAMETERS},
        {"write NULL handle", [] { return KESTEASWrite(nullptr, "a", "x", 1, 0, 1); }, ERR_BAD_PARAMETERS},
        {"write NULL name", [&] { return KESTEASWrite(s.eas, nullptr, "x", 1, 0, 1); }, ERR_BAD_PARAMETERS},
        {"write NULL bytes", [&] { return KESTEASWrite(s.eas, "a", nullptr, 1, 0, 1); }, ERR_BAD_PARAMETERS},
        {"lock type 3", [&] { return KESTEASLockSet(s.eas, 3); }, ERR_BAD_PARAMETERS},
        {"search NULL", [&] { return EASSearch(s.eas, nullptr); }, ERR_BAD_PARAMETERS},
        {"search a missing name", [&] { return EASSearch(s.eas, "none"); }, ERR_NOT_FOUND},
        {"update past the table", [&] {
             char b[1];
             return EASUpdateEntry(s.eas, 0, b, 1, 0);
         }, ERR_BAD_PARAMETERS},
        {"alloc a negative count", [&] { return EASAllocEntry(s.eas, -1); }, ERR_BAD_PARAMETERS},
    };
    for (const Case &c : cases) {
        ResetErr();
        EXPECT_EQ(c.call(), -1) << c.what;
        EXPECT_EQ(KLIBCErrGet(), c.err) << c.what;
    }
    // Writing nothing into a missing attribute makes an empty one.
    ResetErr();
    // Null bytes are refused only together with a size above 0, as in the table above. The search
    // then returns the index of the new entry, 0.
    EXPECT_EQ(KESTEASWrite(s.eas, "a", nullptr, 0, 0, 1), 0);
    EXPECT_EQ(EASSearch(s.eas, "a"), 0);
}

TEST(EasFile, ShortFile)
{
    // One byte less than the fixed header: this counts as a failed read, whereas a whole header
    // with wrong contents gives ERR_BAD_FORMAT.
    harness::WriteFile(kStream, ThreeAttrFile().substr(0, 119));
    Stream s;
    EXPECT_EQ(s.eas, nullptr);
    EXPECT_EQ(KLIBCErrGet(), ERR_READ_FAILED);
}

// Another process's lock makes the open fail at once; nothing waits.
TEST(EasFile, LockHeldElsewhere)
{
    ThreeAttrFile();
    // The child reports on ready once it holds the lock, then blocks on done, so the lock is
    // certainly held during the parent's attempts. A second process is needed because a process
    // does not conflict with its own lock.
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(kStream.c_str(), O_RDWR);
        KESTEAS *eas = fd >= 0 ? KESTEASOpen(fd, KESTEAS_LOCK_READ) : nullptr;
        char c = eas ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        (void)!read(done[0], &c, 1);
        // _exit leaves without running the test program's exit handlers in the child. The handle
        // is never closed: the lock ends with the process.
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    {
        auto t0 = std::chrono::steady_clock::now();
        Stream s; // wants the write lock
        EXPECT_EQ(s.eas, nullptr);
        EXPECT_EQ(KLIBCErrGet(), ERR_LOCK_FAILED);
        // The child holds its lock until the parent writes to done, which happens after this
        // block, so a waiting open would hang here instead of failing within the half second.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
        Stream reader(kStream, KESTEAS_LOCK_READ); // a second reader is welcome
        EXPECT_NE(reader.eas, nullptr);
    }
    (void)!write(done[1], "x", 1);
    int status = 0;
    // Only after the child is gone is its lock certain to be released, so the open below must come
    // after this wait.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    Stream s; // free again
    EXPECT_NE(s.eas, nullptr);
}

// Each check of the reader, broken once in a good file: refused with
// ERR_BAD_FORMAT, never read past (ASan watches), the lock let go.
TEST(EasFile, DamagedFiles)
{
    const Bytes good = ThreeAttrFile();
    ASSERT_EQ(Decode(good).size(), 3u);
    const uint32_t start = Be32(good, 96), length = Be32(good, 100);
    // e1 and e2 are the starts of the first two entries. "comment" takes (8 + 14) & ~3 = 20 bytes,
    // so e2 is 140.
    const size_t e1 = 120, e2 = 120 + ((8 + 14) & ~3u); // "comment": 8 bytes with its NUL
    struct Case {
        const char *what;
        std::function<void(Bytes *)> damage;
    } cases[] = {
        {"AppleDouble magic", [](Bytes *f) { (*f)[3] = 0x08; }},
        {"version 1", [](Bytes *f) { SetBe32(f, 4, 0x00010000); }},
        {"no ATTR", [](Bytes *f) { (*f)[84] = 'X'; }},
        {"more entries than the table holds", [](Bytes *f) { SetBe16(f, 118, 4); }},
        {"65535 entries", [](Bytes *f) { SetBe16(f, 118, 0xFFFF); }},
        {"fewer entries than the table holds", [](Bytes *f) { SetBe16(f, 118, 2); }},
        {"name length 0", [&](Bytes *f) { (*f)[e1 + 10] = 0; }},
        {"name without its NUL", [&](Bytes *f) { (*f)[e1 + 11 + 7] = 'X'; }},
        {"name length past the table", [&](Bytes *f) { (*f)[e2 + 10] = static_cast<char>(250); }},
        {"data start off by 4", [&](Bytes *f) {
             // The total moves along with the start, so the sum of start and length still agrees
             // and only the end of the table, 188 against 192, gives the damage away. The next two
             // cases keep the sum consistent for the same reason.
             SetBe32(f, 96, start + 4);
             SetBe32(f, 92, start + 4 + length);
         }},
        {"data start inside the header", [&](Bytes *f) {
             SetBe32(f, 96, 100);
             SetBe32(f, 92, 100 + length);
         }},
        {"data start past the end", [&](Bytes *f) {
             SetBe32(f, 96, 0xFFFFFF00u);
             SetBe32(f, 92, 0xFFFFFF00u + length);
         }},
        {"a gap between two values", [&](Bytes *f) { SetBe32(f, e2, Be32(*f, e2) + 1); }},
        {"the first value not at data start", [&](Bytes *f) { SetBe32(f, e1, start - 16); }},
        {"a value length past everything", [&](Bytes *f) { SetBe32(f, e1 + 4, 0xFFFFFFF0u); }},
        {"values short of the data length", [&](Bytes *f) {
             // Length, total and file size all grow by one, so they agree with each other. Only
             // adding up the values, 44 against 45, finds this.
             SetBe32(f, 100, length + 1);
             SetBe32(f, 92, start + length + 1);
             f->push_back('\0');
         }},
        {"data length wrapping the total", [&](Bytes *f) {
             // In 32 bits, start + 0xFFFFFFFF wraps to start - 1 = 187, exactly the total set
             // below and less than the file size. A reader that adds in 32 bits would accept it.
             SetBe32(f, 100, 0xFFFFFFFFu);
             SetBe32(f, 92, start - 1);
         }},
        {"total size not start + length", [&](Bytes *f) { SetBe32(f, 92, start + length - 1); }},
        {"file shorter than the total", [](Bytes *f) { f->pop_back(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bad = good;
        c.damage(&bad);
        // Guards the table itself: a damage function that changed nothing would otherwise test the
        // good file.
        ASSERT_NE(bad, good);
        harness::WriteFile(kStream, bad);
        Stream s;
        EXPECT_EQ(s.eas, nullptr);
        EXPECT_EQ(KLIBCErrGet(), ERR_BAD_FORMAT);
        EXPECT_EQ(harness::ReadFile(kStream), bad); // never written
    }
    // The lock went with the failed open: another process takes it.
    pid_t pid = fork();
    // A plain fcntl lock, tried without waiting. The zeroed start and length cover the whole file,
    // and the exit status tells the parent whether the lock was free.
    if (pid == 0) {
        int fd = open(kStream.c_str(), O_RDWR);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        _exit(fcntl(fd, F_SETLK, &fl) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // A file longer than its total (a companion with more behind) is good.
    harness::WriteFile(kStream, good + "tail");
    Stream s;
    EXPECT_NE(s.eas, nullptr);
}

// The data area cannot be read in the middle of a write: the handle keeps
// its table, and once the file is back the next write works.
TEST(EasFile, ReadFailureLeavesHandleAsItWas)
{
    const Bytes good = ThreeAttrFile();
    Stream s;
    ASSERT_NE(s.eas, nullptr);
    const Snapshot before = Snap(s.eas);
    const uint32_t start = Be32(good, 96);
    for (const char *name : {"new", "comment"}) { // a new attribute, then a changed one
        SCOPED_TRACE(name);
        // Cuts the file to 190 bytes: header and table stay whole, but only 2 of the 44 data bytes
        // are left. A write has to read the existing values before it changes anything, so it
        // fails with file and table untouched.
        ASSERT_EQ(ftruncate(s.fd, start + 2), 0);
        EXPECT_EQ(s.Write(name, "zz"), -1);
        EXPECT_EQ(KLIBCErrGet(), ERR_READ_FAILED);
        EXPECT_EQ(Snap(s.eas), before);
        EXPECT_EQ(harness::ReadFile(kStream), good.substr(0, start + 2));
    }
    // pwrite restores the file without moving the descriptor's file position, which the handle
    // shares.
    ASSERT_EQ(pwrite(s.fd, good.data(), good.size(), 0), static_cast<ssize_t>(good.size()));
    EXPECT_EQ(s.Write("new", "zz"), 2);
    // One byte at position 0 turns "hello" into "Jello" and sends comment to the end, behind the
    // attribute added just before.
    EXPECT_EQ(s.Write("comment", "J", 0), 1);
    EXPECT_EQ(Decode(harness::ReadFile(kStream)),
              (std::vector<Attr>{{"com.apple.FinderInfo", Bytes(32, 'F')}, {"x", "1234567"}, {"new", "zz"},
                                 {"comment", "Jello"}}));
}

// The file stops taking bytes while the values are written: the handle
// refuses further writes, since its table may no longer describe the file.
TEST(EasFile, TornWriteRefusesFurtherWrites)
{
    const Bytes good = ThreeAttrFile();
    Stream s;
    ASSERT_NE(s.eas, nullptr);
    // Passing the file size limit raises SIGXFSZ, which by default ends the process. Ignored, the
    // write fails with an error instead.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &lim), 0);
    struct rlimit small = lim;
    // The limit is 232 + 20 = 252 bytes. The new entry takes 20, so the table ends at 208 and
    // fits, while the values should reach 208 + 44 + 200 = 452 and are cut off.
    small.rlim_cur = good.size() + 20; // room for the new table, not for the values
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int rc = s.Write("value", Bytes(200, 'v'));
    unsigned err = KLIBCErrGet();
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(err, ERR_WRITE_FAILED);
    // The limit is lifted again by now, so this refusal comes from the handle remembering the torn
    // write and not from the kernel.
    EXPECT_EQ(s.Write("other", "o"), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_WRITE_FAILED);
    // The next open sees the damage.
    Stream again(kStream, KESTEAS_LOCK_READ);
    EXPECT_EQ(again.eas, nullptr);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_FORMAT);
}

TEST(EasFile, RemoveMode)
{
    // The only attribute: data start goes back to 120.
    {
        Stream s;
        ASSERT_EQ(s.Write("only", "value"), 5);
        char buf[16];
        ResetErr();
        // The last argument 1 removes the entry and 0 updates it. The buffer receives the values
        // that stay; here none do, so a size of 0 is enough. Only the table in memory changes
        // until KESTEASWriteHeader is called.
        ASSERT_EQ(EASUpdateEntry(s.eas, 0, buf, 0, 1), 0);
        EXPECT_EQ(s.eas->header.attrCount, 0u);
        EXPECT_EQ(s.eas->header.dataStart, 120u);
        EXPECT_EQ(s.eas->header.dataLength, 0u);
        EXPECT_EQ(s.eas->entries[0].name, nullptr);
        ASSERT_EQ(KESTEASWriteHeader(s.eas), 0);
    }
    EXPECT_TRUE(Decode(harness::ReadFile(kStream)).empty());
    Stream reopened;
    EXPECT_NE(reopened.eas, nullptr);
}

TEST(EasFile, RemoveMiddleAndUpdate)
{
    ThreeAttrFile();
    Stream s;
    ASSERT_NE(s.eas, nullptr);
    const uint32_t L = s.eas->header.dataLength;
    std::vector<char> buf(L);
    // Too small for what stays.
    ResetErr();
    // Of the 44 data bytes, 32 belong to the middle attribute, so 12 must fit and 11 are offered.
    // The refused call must leave the table alone, since the next one uses the same index.
    EXPECT_EQ(EASUpdateEntry(s.eas, 1, buf.data(), L - 33, 1), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BUFFER_TOO_SMALL);
    ASSERT_EQ(EASUpdateEntry(s.eas, 1, buf.data(), L - 32, 1), 0);
    EXPECT_EQ(Bytes(buf.data(), L - 32), "hello1234567");
    ASSERT_EQ(KESTEASWriteHeader(s.eas), 0);
    // A plain write without a seek: it relies on KESTEASWriteHeader leaving the file position at
    // the new data start. Header first, then values, is therefore the required order.
    ASSERT_EQ(write(s.fd, buf.data(), L - 32), static_cast<ssize_t>(L - 32));
    EXPECT_EQ(Decode(harness::ReadFile(kStream)), (std::vector<Attr>{{"comment", "hello"}, {"x", "1234567"}}));

    // Update mode: the first goes last, its value at the end of the buffer.
    ASSERT_EQ(EASUpdateEntry(s.eas, 0, buf.data(), L - 32, 0), 0);
    EXPECT_EQ(Bytes(buf.data(), L - 32), "1234567hello");
    EXPECT_STREQ(s.eas->entries[1].name, "comment");
    EXPECT_EQ(s.eas->entries[1].offset, s.eas->header.dataStart + 7);
}
