// Storage spaces: records, filters and chains, and the storage super block
// at byte 0x5000 of sparse files standing in for disks. Golden images are
// built here from the layout's own offsets, independent of the library.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "kest/err.h"
#include "kest/space.h"
#include "keststorage/space_block.h"
#include "kill_point.h"
#include "storage_fixture.h"

using namespace storage_test;

namespace {

using Bytes = std::vector<uint8_t>;
// Offsets in the images below are relative to this byte, so the place on the disk is kAt plus the
// offset: the version 4 text count at 1364 sits at 20480 + 1364 = 21844.
constexpr off_t kAt = 0x5000;

// sda..sdf and sdh internal, sdg eSATA with the expansion unit sdga, sdgb;
// sdq and sdr on USB.
void Ports()
{
    WritePorts("0x30000", "0x40", "0xbf", "");
    WriteScsiHost("host0", "/dev/sdga,/dev/sdgb");
}

// O_TRUNC drops whatever an earlier call left at this path, and ftruncate then gives a sparse file
// that reads as zeros. The tests rely on this to start from a disk without a block. A failed
// ASSERT leaves only this helper, not the test that called it.
void Disk(const std::string &path, off_t size = 1 << 20)
{
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(ftruncate(fd, size), 0);
    close(fd);
}

// Grows the image with zeros as needed and writes no NUL of its own. A field's terminator
// therefore comes from the zeros of a later write further on, or is absent on purpose when the
// text fills the whole field.
void PutText(Bytes &b, size_t off, const std::string &text)
{
    if (b.size() < off + text.size()) b.resize(off + text.size());
    memcpy(b.data() + off, text.data(), text.size());
}

// For example 0x11223344 becomes the bytes 11 22 33 44. Built by shifts, so the result does not
// depend on the byte order of the machine running the test.
void Put32(Bytes &b, size_t off, uint32_t v) // most significant byte first
{
    if (b.size() < off + 4) b.resize(off + 4);
    b[off] = uint8_t(v >> 24);
    b[off + 1] = uint8_t(v >> 16);
    b[off + 2] = uint8_t(v >> 8);
    b[off + 3] = uint8_t(v);
}

// Opens without O_CREAT, so Disk() must have made the file first. Bytes outside the image stay as
// they were, and an image reaching past the end of the file makes the file longer.
void WriteAt(const std::string &path, const Bytes &b, off_t at = kAt)
{
    int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, b.data(), b.size(), at), ssize_t(b.size()));
    close(fd);
}

// Uses EXPECT rather than ASSERT because gtest's fatal checks cannot be used in a function that
// returns a value. A short read is reported and still returns n bytes, the unread ones being zero.
Bytes ReadAt(const std::string &path, off_t at, size_t n)
{
    Bytes b(n);
    int fd = open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(pread(fd, b.data(), n, at), ssize_t(n));
    close(fd);
    return b;
}

// The 68 bytes that start each version's image: the magic in a 64-byte field padded with zeros,
// then the version at 64. Fields after that are placed by the caller, since their offsets differ
// between versions.
Bytes Header(uint32_t version)
{
    Bytes b(68, 0);
    PutText(b, 0, "TARVENIK_SUPER_BLOCK");
    Put32(b, 64, version);
    return b;
}

// Owns one library block for the length of a scope. It is handed around by reference, since a copy
// would share p and free it twice.
struct Block {
    KEST_BLOCK *p = KESTSpaceBlockAlloc();
    ~Block() { KESTSpaceBlockFree(p); }
    // Copies the texts out in list order, so a comparison with a vector checks their count, order
    // and content at once.
    std::vector<std::string> Raids() const
    {
        std::vector<std::string> v;
        for (int i = 0; i < p->raids->nItem; ++i) v.emplace_back(p->raids->items[i]);
        return v;
    }
};

// Builds an array record with one chained member per path. The caller owns the result: it is
// either pushed onto a space's raids, which are freed with the space, or released with
// KESTRAIDInfoFree.
RAID_INFO *Array(const std::string &path, const std::vector<std::string> &members)
{
    RAID_INFO *a = KESTRAIDInfoAlloc();
    snprintf(a->path, sizeof a->path, "%s", path.c_str());
    // Pushed in front: the chain comes out in the order given.
    for (auto it = members.rbegin(); it != members.rend(); ++it) {
        RAID_DISK *d = KESTRAIDDiskListAlloc();
        snprintf(d->path, sizeof d->path, "%s", it->c_str());
        d->next = a->pDisks;
        a->pDisks = d;
    }
    return a;
}

} // namespace

// Each image is written byte by byte at its version's offsets and then read through the library.
// The same Block serves all the reads, so a read must also replace what the one before left
// behind.
TEST(SpaceBlock, GoldenImagesOfEveryVersion)
{
    Ports();
    Disk("/dev/sda");

    // Version 1, written by a little-endian unit.
    Bytes v1le = Header(0);
    // The header was made with version 0, and setting byte 64 alone gives 01 00 00 00, which is 1
    // only when read least significant byte first. The numbers at 68, 328 and 716 are stored the
    // same way, so the reader must carry the byte order it found in the version over to them.
    v1le[64] = 1; // 01 00 00 00
    // The explicit length 4 keeps the NUL bytes; built from the literal alone, the string would
    // end after the first byte.
    PutText(v1le, 68, std::string("\x01\x00\x00\x00", 4));
    PutText(v1le, 72, "/volume1");
    PutText(v1le, 328, std::string("\x01\x00\x00\x00", 4));
    PutText(v1le, 332, "/dev/vg1");
    PutText(v1le, 460, "uuid-le");
    PutText(v1le, 716, std::string("\x02\x00\x00\x00", 4));
    WriteAt("/dev/sda", v1le);
    Block b;
    ASSERT_EQ(KESTSpaceDiskBlockGet("/dev/sda", b.p), 1);
    EXPECT_EQ(b.p->version, 1u);
    EXPECT_EQ(b.p->type, 1u);
    EXPECT_STREQ(b.p->path, "/volume1");
    EXPECT_EQ(b.p->lvm, 1u);
    EXPECT_STREQ(b.p->vg_path, "/dev/vg1");
    EXPECT_STREQ(b.p->vg_uuid, "uuid-le");
    EXPECT_EQ(b.p->pv_count, 2u);

    // Version 1, big-endian.
    Bytes v1 = Header(1);
    Put32(v1, 68, 2);
    PutText(v1, 72, "iscsi_lun");
    Put32(v1, 328, 0);
    Put32(v1, 716, 3);
    WriteAt("/dev/sda", v1);
    ASSERT_EQ(KESTSpaceDiskBlockGet("/dev/sda", b.p), 1);
    EXPECT_EQ(b.p->type, 2u);
    EXPECT_STREQ(b.p->path, "iscsi_lun");
    EXPECT_EQ(b.p->pv_count, 3u);
    // The earlier read left "/dev/vg1" here. This image has zeros in that field, so the old text
    // has to be overwritten and not merely skipped.
    EXPECT_STREQ(b.p->vg_path, "");

    // Version 2 with two array texts.
    Disk("/dev/sdb");
    Bytes v2 = Header(2);
    Put32(v2, 68, 1);
    PutText(v2, 72, "/volume2");
    Put32(v2, 328, 1);
    PutText(v2, 332, "/dev/vg2");
    PutText(v2, 460, "uuid-2");
    Put32(v2, 716, 2);
    // Version 2 continues where version 1 ends: the text count at 720, then texts of 64 bytes each
    // from 724, so the second one is at 724 + 64 = 788.
    Put32(v2, 720, 2);
    PutText(v2, 724, "/dev/md2");
    PutText(v2, 788, "/dev/md3");
    WriteAt("/dev/sdb", v2);
    ASSERT_EQ(KESTSpaceDiskBlockGet("/dev/sdb", b.p), 1);
    EXPECT_EQ(b.p->version, 2u);
    EXPECT_STREQ(b.p->vg_uuid, "uuid-2");
    EXPECT_EQ(b.Raids(), (std::vector<std::string>{"/dev/md2", "/dev/md3"}));

    // Version 3 with reserved.
    Disk("/dev/sdc");
    Bytes v3 = Header(3);
    Put32(v3, 68, 4);
    PutText(v3, 72, "@storage_pool");
    // The reserved number takes the place lvm has in version 2 and moves all that follows by 4
    // bytes: lvm from 328 to 332, the group path from 332 to 336, the text count from 720 to 724.
    Put32(v3, 328, 0xA1B2C3D4);
    Put32(v3, 332, 1);
    PutText(v3, 336, "/dev/vg3");
    PutText(v3, 464, "uuid-3");
    Put32(v3, 720, 1);
    Put32(v3, 724, 1);
    PutText(v3, 728, "/dev/md4");
    WriteAt("/dev/sdc", v3);
    ASSERT_EQ(KESTSpaceDiskBlockGet("/dev/sdc", b.p), 1);
    EXPECT_EQ(b.p->reserved, 0xA1B2C3D4u);
    EXPECT_EQ(b.p->type, 4u);
    EXPECT_STREQ(b.p->vg_path, "/dev/vg3");
    EXPECT_EQ(b.Raids(), (std::vector<std::string>{"/dev/md4"}));

    // Version 4 with desc, reuse id and three texts; 01 00 00 00 stays 0x01000000.
    Disk("/dev/sdd");
    Bytes v4 = Header(4);
    PutText(v4, 68, std::string("\x01\x00\x00\x00", 4));
    PutText(v4, 72, "/volume4");
    // The reuse id (128 bytes) and desc (512 bytes) come between path and reserved: 328 + 128 =
    // 456, and 456 + 512 = 968. The group fields follow, and the texts start at 1368.
    PutText(v4, 328, "reuse-7");
    PutText(v4, 456, "my space");
    Put32(v4, 968, 9);
    Put32(v4, 972, 1);
    PutText(v4, 976, "/dev/vg4");
    PutText(v4, 1104, "uuid-4");
    Put32(v4, 1360, 3);
    Put32(v4, 1364, 3);
    PutText(v4, 1368, "/dev/md5");
    PutText(v4, 1432, "/dev/md6");
    PutText(v4, 1496, "0a1b2c3d:4e5f");
    WriteAt("/dev/sdd", v4);
    ASSERT_EQ(KESTSpaceDiskBlockGet("/dev/sdd3", b.p), 1); // a partition reads its whole disk
    // The version was found as a big-endian 4, so the type is read in that order too. The same
    // four bytes gave 1 in the little-endian version 1 image.
    EXPECT_EQ(b.p->type, 0x01000000u);
    EXPECT_STREQ(b.p->reuse_space_id, "reuse-7");
    EXPECT_STREQ(b.p->desc, "my space");
    EXPECT_EQ(b.p->reserved, 9u);
    EXPECT_STREQ(b.p->vg_uuid, "uuid-4");
    EXPECT_EQ(b.Raids(), (std::vector<std::string>{"/dev/md5", "/dev/md6", "0a1b2c3d:4e5f"}));
    EXPECT_STREQ(b.p->magic, "TARVENIK_SUPER_BLOCK");
}

// Compares the written bytes with an image built by hand, then reads them back, clears them, and
// tries a block with too many texts. The steps share one disk, so each depends on what the
// previous one left on it.
TEST(SpaceBlock, WriteGivesTheVersion4BytesAndReadsBack)
{
    Ports();
    Disk("/dev/sde");
    // Guard patterns on both sides of the block. The second starts right after two text slots, at
    // 1368 + 2 * 64 = 1496 from the block's start, so a write one byte too long would show.
    Bytes before(kAt, 0xEE), after(4096, 0xDD);
    WriteAt("/dev/sde", before, 0);
    WriteAt("/dev/sde", after, kAt + 1368 + 2 * 64);

    Block w;
    snprintf(w.p->magic, sizeof w.p->magic, "%s", KEST_BLOCK_MAGIC);
    w.p->version = 1; // written as 4: the layout is version 4's
    w.p->type = 1;
    snprintf(w.p->path, sizeof w.p->path, "/volume3");
    snprintf(w.p->reuse_space_id, sizeof w.p->reuse_space_id, "reuse");
    snprintf(w.p->desc, sizeof w.p->desc, "desc text");
    w.p->reserved = 0x11223344;
    w.p->lvm = 1;
    snprintf(w.p->vg_path, sizeof w.p->vg_path, "/dev/vg3");
    snprintf(w.p->vg_uuid, sizeof w.p->vg_uuid, "uuid-w");
    w.p->pv_count = 2;
    KLIBCSzListPush(&w.p->raids, "/dev/md3");
    KLIBCSzListPush(&w.p->raids, std::string(70, 'x').c_str()); // cut at 63
    KLIBSZLIST *disks = KLIBCSzListAlloc(0);
    KLIBCSzListPush(&disks, "/dev/sde");
    ASSERT_EQ(KESTSpaceDiskBlockSet(disks, w.p), 0);

    Bytes want = Header(4);
    Put32(want, 68, 1);
    PutText(want, 72, "/volume3");
    PutText(want, 328, "reuse");
    PutText(want, 456, "desc text");
    Put32(want, 968, 0x11223344);
    Put32(want, 972, 1);
    PutText(want, 976, "/dev/vg3");
    PutText(want, 1104, "uuid-w");
    Put32(want, 1360, 2);
    Put32(want, 1364, 2);
    PutText(want, 1368, "/dev/md3");
    PutText(want, 1432, std::string(63, 'x'));
    // The cut text covers 1432 to 1494, one byte short of its 64-byte slot. Growing the image to
    // 1496 adds the closing NUL that the comparison also checks.
    want.resize(1368 + 2 * 64, 0);
    EXPECT_EQ(ReadAt("/dev/sde", kAt, want.size()), want);
    EXPECT_EQ(ReadAt("/dev/sde", 0, kAt), before);
    EXPECT_EQ(ReadAt("/dev/sde", kAt + off_t(want.size()), after.size()), after);

    Block r;
    ASSERT_EQ(KESTSpaceDiskBlockGet("/dev/sde", r.p), 1);
    EXPECT_EQ(r.p->version, 4u);
    EXPECT_EQ(r.p->reserved, 0x11223344u);
    EXPECT_STREQ(r.p->desc, "desc text");
    EXPECT_EQ(r.Raids(), (std::vector<std::string>{"/dev/md3", std::string(63, 'x')}));

    // Clearing writes 1368 zeros, read back as no block.
    ASSERT_EQ(KESTSpaceDiskBlockRemove(disks), 0);
    EXPECT_EQ(ReadAt("/dev/sde", kAt, 1368), Bytes(1368, 0));
    EXPECT_EQ(ReadAt("/dev/sde", kAt + 1368, 64)[0], uint8_t('/')); // the old text beyond stays
    EXPECT_EQ(KESTSpaceDiskBlockGet("/dev/sde", r.p), 0);

    // More texts than fit before partition 1: refused before any disk.
    for (int i = 0; i < 161; ++i) KLIBCSzListPush(&w.p->raids, "/dev/md9");
    ASSERT_EQ(w.p->raids->nItem, 163);
    EXPECT_EQ(KESTSpaceDiskBlockSet(disks, w.p), -1);
    // Still the zeros from the clearing above: the refused call must not have written even the
    // fixed part.
    EXPECT_EQ(ReadAt("/dev/sde", kAt, 1368), Bytes(1368, 0));
    KLIBCSzListFree(disks);
}

// A new volume's blocks written over an old pool's on two disks, killed at
// every change: each disk holds the old block or the new one, never a mix
// (a new volume still naming the old group would join the old pool's arrays).
TEST(SpaceBlock, KilledRewriteLeavesEachDiskOldOrNew)
{
    if (!harness::TracerKnowsCalls()) GTEST_SKIP() << "no tracing here";
    Ports();
    // Pushes onto the block's list without emptying it, so it expects a freshly allocated Block.
    // The path doubles as desc, which puts a difference between the old and new block into one
    // more field.
    auto fill = [](Block &b, uint32_t type, const char *path, uint32_t lvm, const char *vg, const char *uuid,
                   std::vector<std::string> raids) {
        snprintf(b.p->magic, sizeof b.p->magic, "%s", KEST_BLOCK_MAGIC);
        b.p->version = 4;
        b.p->type = type;
        snprintf(b.p->path, sizeof b.p->path, "%s", path);
        snprintf(b.p->desc, sizeof b.p->desc, "%s", path);
        b.p->lvm = lvm;
        snprintf(b.p->vg_path, sizeof b.p->vg_path, "%s", vg);
        snprintf(b.p->vg_uuid, sizeof b.p->vg_uuid, "%s", uuid);
        b.p->pv_count = lvm;
        for (const auto &r : raids) KLIBCSzListPush(&b.p->raids, r.c_str());
    };
    Block oldBlock, newBlock;
    fill(oldBlock, SPACE_TYPE_POOL, "@storage_pool", 1, "/dev/vg1", "old-pool-uuid", {"/dev/md2", "/dev/md3"});
    fill(newBlock, SPACE_TYPE_VOLUME, "/volume4", 0, "", "", {"/dev/md4"});
    KLIBSZLIST *disks = KLIBCSzListAlloc(0);
    KLIBCSzListPush(&disks, "/dev/sda");
    KLIBCSzListPush(&disks, "/dev/sdb");
    // The new block is the shorter: the old one's second array text stays beyond it.
    Disk("/dev/sdz");
    KLIBSZLIST *one = KLIBCSzListAlloc(0);
    KLIBCSzListPush(&one, "/dev/sdz");
    EXPECT_EQ(KESTSpaceDiskBlockSet(one, oldBlock.p), 0);
    // Both images are read over the old block's full 1496 bytes from the same disk, the new one
    // written over the old. The new block ends at 1368 + 64 = 1432, so newImage still has the old
    // second text after it, exactly as on the disks in the loop. An image taken from an empty disk
    // would have zeros there and never match.
    const Bytes oldImage = ReadAt("/dev/sdz", kAt, 1368 + 2 * 64);
    EXPECT_EQ(KESTSpaceDiskBlockSet(one, newBlock.p), 0);
    const Bytes newImage = ReadAt("/dev/sdz", kAt, 1368 + 2 * 64);
    KLIBCSzListFree(one);
    // With equal images the loop could not tell a rewritten disk from an untouched one, and its
    // checks would pass without proving anything.
    ASSERT_NE(oldImage, newImage);
    long points = 0;
    // Round n lets the rewrite run until its n-th change. There is no fixed upper bound: the loop
    // ends with the first round in which fewer than n changes were counted, meaning the rewrite
    // ran to its end.
    for (long n = 1;; ++n) {
        for (const char *d : {"/dev/sda", "/dev/sdb"}) {
            // Both disks are rebuilt in every round, since the round before may have left one or
            // both with the new block.
            Disk(d);
            WriteAt(d, oldImage);
        }
        bool finished = false;
        long count = harness::RunKilledAt([&] { return KESTSpaceDiskBlockSet(disks, newBlock.p) == 0 ? 0 : 1; }, n,
                                          &finished);
        ASSERT_GE(count, 0);
        int fresh = 0;
        for (const char *d : {"/dev/sda", "/dev/sdb"}) {
            Bytes got = ReadAt(d, kAt, oldImage.size());
            EXPECT_TRUE(got == oldImage || got == newImage) << "killed at " << n << ": " << d << " torn";
            // Adds 1 for a disk that holds the new block, so fresh is 0, 1 or 2 after the loop.
            fresh += got == newImage;
        }
        // Fewer changes than n means nothing was left to interrupt. This round is the undisturbed
        // run, and both disks must hold the new block.
        if (count < n) {
            EXPECT_TRUE(finished);
            EXPECT_EQ(fresh, 2);
            break;
        }
        // Disks are written in list order: the second never before the first.
        EXPECT_TRUE(fresh == 0 || ReadAt("/dev/sda", kAt, newImage.size()) == newImage) << n;
        ++points;
    }
    // Two disks need at least one change each. A smaller number would mean the tracer missed the
    // writes and the rounds above tested nothing.
    EXPECT_GE(points, 2);
    KLIBCSzListFree(disks);
}

// Each row puts one image on a fresh disk and gives the expected result: 1 for a block, 0 for
// none, -1 for a block that cannot be read. Version 0 counts as no block, while version 5 is an
// error.
TEST(SpaceBlock, BadBlocksTable)
{
    Ports();
    struct Case {
        const char *what;
        Bytes image;
        off_t fileSize; // 0: 1 MiB
        int result;
        const char *log;
    };
    Bytes v5 = Header(5);
    Bytes n163 = Header(4);
    // Only the count is set; the texts themselves are zeros from the sparse file. The rows with
    // 163 and 162 mark the two sides of the limit for version 4.
    Put32(n163, 1364, 163);
    Bytes n162 = Header(4);
    Put32(n162, 1364, 162);
    Bytes v4 = Header(4);
    PutText(v4, 456, "cut short");
    Bytes v2big = Header(2);
    // Version 2 has its texts at 724 instead of 1368, so more of them fit and the limit is another
    // one. 173 texts would end at 20480 + 724 + 173 * 64 = 32276.
    Put32(v2big, 720, 173);
    Case cases[] = {
        {"zero magic", Bytes(68, 0), 0, 0, nullptr},
        {"version 0", Header(0), 0, 0, nullptr},
        {"version 5", v5, 0, -1, "bad kestblock version 5 of /dev/sdf"},
        {"N 163 in version 4", n163, 0, -1, "failed to read RAID Count from disk kestblock"},
        {"N 162 in version 4", n162, 0, 1, nullptr},
        {"N 173 in version 2", v2big, 0, -1, "failed to read RAID Count from disk kestblock"},
        {"ending inside desc", v4, kAt + 600, -1, "failed to read space info from disk kestblock"},
        {"ending inside the magic", Header(4), kAt + 10, -1, "failed to read kestblock into /dev/sdf"},
    };
    for (const Case &c : cases) {
        Disk("/dev/sdf", c.fileSize != 0 ? c.fileSize : 1 << 20);
        Bytes image = c.image;
        // Without the cut, WriteAt would make the file longer again and the row would no longer
        // end early. For the last row the file ends 10 bytes into the block, so the 68-byte header
        // is cut to 10.
        if (c.fileSize != 0 && off_t(image.size()) > c.fileSize - kAt) image.resize(size_t(c.fileSize - kAt));
        WriteAt("/dev/sdf", image);
        Block b;
        // Leftovers from an imagined earlier read. They show whether the call resets the block
        // itself: after 0 the type must be 0 again, and after 0 or -1 the stale text must be gone.
        KLIBCSzListPush(&b.p->raids, "stale");
        b.p->type = 77;
        EXPECT_EQ(KESTSpaceDiskBlockGet("/dev/sdf", b.p), c.result) << c.what;
        if (c.result == 0) {
            EXPECT_EQ(b.p->version, 4u) << c.what;
            EXPECT_EQ(b.p->type, 0u) << c.what;
            EXPECT_STREQ(b.p->magic, "") << c.what;
            EXPECT_EQ(b.p->raids->nItem, 0) << c.what;
        }
        if (c.result == -1) {
            EXPECT_EQ(b.p->raids->nItem, 0) << c.what; // nothing appended
        }
        if (c.log != nullptr) {
            EXPECT_TRUE(harness::SyslogContains(c.log)) << c.what;
        }
    }

    // Fields without a NUL are terminated inside their size.
    Disk("/dev/sdf");
    Bytes full = Header(4);
    PutText(full, 0, std::string(64, 'M')); // no magic match either
    WriteAt("/dev/sdf", full);
    Block b;
    EXPECT_EQ(KESTSpaceDiskBlockGet("/dev/sdf", b.p), 0);
    Bytes nonul = Header(4);
    // Fills the path field from 72 up to 328 without a NUL. The reader keeps 255 characters and
    // ends the text in the last byte; otherwise it would run on into the next field. The 64-byte
    // text slot gives 63 in the same way.
    PutText(nonul, 72, std::string(256, 'p'));
    PutText(nonul, 1104, std::string(256, 'u'));
    Put32(nonul, 1364, 1);
    PutText(nonul, 1368, std::string(64, 'r'));
    WriteAt("/dev/sdf", nonul);
    ASSERT_EQ(KESTSpaceDiskBlockGet("/dev/sdf", b.p), 1);
    EXPECT_EQ(std::string(b.p->path), std::string(255, 'p'));
    EXPECT_EQ(std::string(b.p->vg_uuid), std::string(255, 'u'));
    EXPECT_EQ(b.Raids(), (std::vector<std::string>{std::string(63, 'r')}));

    // Unusable ports and missing disks.
    EXPECT_EQ(KESTSpaceDiskBlockGet("/dev/kestboot", b.p), -1);
    EXPECT_EQ(KESTSpaceDiskBlockGet("/dev/md2", b.p), -1);
    // The port is known, but no file was made for it in this test, so this one fails at the open
    // and logs it.
    EXPECT_EQ(KESTSpaceDiskBlockGet("/dev/sdg", b.p), -1);
    EXPECT_TRUE(harness::SyslogContains("Failed to open path: /dev/sdg"));
}

// Goes from lists of disks to whole spaces. The blocks written in one part are what the next part
// reads, so the order of the parts matters.
TEST(SpaceBlock, PerDiskAndPerSpace)
{
    Ports();
    for (const char *d : {"/dev/sda", "/dev/sdb", "/dev/sdc", "/dev/sdd"}) Disk(d);
    Block w;
    KESTSpaceBlockInit(w.p);
    snprintf(w.p->magic, sizeof w.p->magic, "%s", KEST_BLOCK_MAGIC);
    snprintf(w.p->path, sizeof w.p->path, "/volume1");

    // The boot device second: the first disk is written, then -1.
    KLIBSZLIST *list = KLIBCSzListAlloc(0);
    KLIBCSzListPush(&list, "/dev/sda");
    KLIBCSzListPush(&list, "/dev/kestboot");
    KLIBCSzListPush(&list, "/dev/sdb");
    // The writer goes through the list in order and stops at the first path it cannot use. What
    // was already written is not taken back: sda has the block, sdb does not.
    EXPECT_EQ(KESTSpaceDiskBlockSet(list, w.p), -1);
    EXPECT_TRUE(harness::SyslogContains("bad paramters: disk path: /dev/kestboot"));
    Block r;
    EXPECT_EQ(KESTSpaceDiskBlockGet("/dev/sda", r.p), 1);
    EXPECT_EQ(KESTSpaceDiskBlockGet("/dev/sdb", r.p), 0);
    KLIBCSzListFree(list);

    // A whole-disk member of md101 keeps its bytes; a partition member of md2 does not matter.
    harness::WriteFile("/sys/block/md101/md/dev-sdc/state", "in_sync\n");
    harness::WriteFile("/sys/block/md2/md/dev-sdd3/state", "in_sync\n");
    list = KLIBCSzListAlloc(0);
    KLIBCSzListPush(&list, "/dev/sdc");
    KLIBCSzListPush(&list, "/dev/sdd");
    // Skipping the md101 member is not an error: the call returns 0 although sdc got nothing, as
    // the two reads after it show.
    EXPECT_EQ(KESTSpaceDiskBlockSet(list, w.p), 0);
    EXPECT_EQ(KESTSpaceDiskBlockGet("/dev/sdc", r.p), 0);
    EXPECT_EQ(KESTSpaceDiskBlockGet("/dev/sdd", r.p), 1);
    KLIBCSzListFree(list);

    // Two arrays over the same four disks: four disks, sorted.
    SPACE_INFO *space = KESTSpaceInfoAlloc();
    space->device_type = 2;
    snprintf(space->device, sizeof space->device, "/dev/vg1");
    KESTRAIDListPush(&space->raids, Array("/dev/md2", {"/dev/sdd3", "/dev/sdb3", "/dev/sdc3", "/dev/sda3"}));
    KESTRAIDListPush(&space->raids, Array("/dev/md3", {"/dev/sda4", "/dev/sdb4", "/dev/sdd4", "/dev/sdc4"}));
    KLIBSZLIST *disks = KLIBCSzListAlloc(0);
    // The eight partition members come down to four whole disks. The result is the number of
    // disks, and their order does not follow that of the members, which differs between the two
    // arrays.
    ASSERT_EQ(KESTSpaceDiskEnum(space, &disks), 4);
    std::vector<std::string> got;
    for (int i = 0; i < disks->nItem; ++i) got.emplace_back(disks->items[i]);
    EXPECT_EQ(got, (std::vector<std::string>{"/dev/sda", "/dev/sdb", "/dev/sdc", "/dev/sdd"}));
    KLIBCSzListFree(disks);

    // The space's block: the first member holding one. sdc (md101) holds none.
    EXPECT_EQ(KESTSpaceBlockGet(space, r.p), 1);
    EXPECT_STREQ(r.p->path, "/volume1");
    // Clearing the space clears every disk but the md101 member.
    EXPECT_EQ(KESTSpaceBlockRemove(space), 0);
    for (const char *d : {"/dev/sda", "/dev/sdb", "/dev/sdd"}) {
        EXPECT_EQ(ReadAt(d, kAt, 1368), Bytes(1368, 0)) << d;
        EXPECT_EQ(KESTSpaceDiskBlockGet(d, r.p), 0) << d;
    }
    EXPECT_EQ(KESTSpaceBlockGet(space, r.p), 0);
    EXPECT_EQ(KESTSpaceBlockSet(space, w.p), 0);
    EXPECT_EQ(KESTSpaceDiskBlockGet("/dev/sdb", r.p), 1);

    // A member whose disk is missing is passed over.
    RAID_INFO *gone = Array("/dev/md4", {"/dev/sdh1", "/dev/sdb1"});
    EXPECT_EQ(KESTSpaceRaidBlockGet(gone, r.p), 1);
    EXPECT_TRUE(harness::SyslogContains("Failed to get KEST-block of '/dev/sdh1'"));
    KESTRAIDInfoFree(gone);
    KESTSpaceInfoListFree(space);

    // Device type 3 reads its own device.
    SPACE_INFO *part = KESTSpaceInfoAlloc();
    part->device_type = 3;
    snprintf(part->device, sizeof part->device, "/dev/sda3");
    // The block written for the space above is still on sda, the disk of this partition. It is
    // cleared first, so the 1 at the end can only come from the write through this record.
    EXPECT_EQ(KESTSpaceBlockRemove(part), 0);
    EXPECT_EQ(KESTSpaceBlockGet(part, r.p), 0);
    EXPECT_EQ(KESTSpaceBlockSet(part, w.p), 0);
    EXPECT_EQ(KESTSpaceBlockGet(part, r.p), 1);
    KESTSpaceInfoListFree(part);
}

// Runs each filter against five records that differ in type, device and group, then uses four of
// them for the chain functions. A filter field left null is not tested, which is why the empty
// filter matches all five.
TEST(SpaceInfo, FilterTable)
{
    Ports();
    LVM_VG_INFO *vg = KESTLVMVGInfoAlloc();
    snprintf(vg->path, sizeof vg->path, "/dev/vg1");
    snprintf(vg->uuid, sizeof vg->uuid, "uuid-1");
    SPACE_INFO *pool = KESTSpaceInfoAlloc();
    snprintf(pool->device, sizeof pool->device, "/dev/vg1");
    snprintf(pool->pool_device, sizeof pool->pool_device, "/dev/vg1");
    snprintf(pool->path, sizeof pool->path, "@storage_pool");
    pool->space_type = SPACE_TYPE_POOL;
    pool->device_type = 2;
    pool->state = 1;
    pool->vg = vg;
    KESTRAIDListPush(&pool->raids, Array("/dev/md2", {"/dev/sda3", "/dev/sdb3"}));
    SPACE_INFO *vol = KESTSpaceInfoAlloc();
    snprintf(vol->device, sizeof vol->device, "/dev/vg1/volume_1");
    snprintf(vol->pool_device, sizeof vol->pool_device, "/dev/vg1");
    snprintf(vol->path, sizeof vol->path, "/volume1");
    vol->space_type = SPACE_TYPE_VOLUME;
    vol->device_type = 2;
    vol->state = 2;
    vol->vg = vg;
    // The volume shares the pool's group record. Counting the second holder lets each space
    // release the group when it is freed, and the record goes with the last one.
    ++vg->refcount;
    SPACE_INFO *part = KESTSpaceInfoAlloc();
    snprintf(part->device, sizeof part->device, "/dev/sdc3");
    snprintf(part->pool_device, sizeof part->pool_device, "/dev/sdc3");
    snprintf(part->path, sizeof part->path, "/volume2");
    part->space_type = SPACE_TYPE_VOLUME;
    part->device_type = 3;
    SPACE_INFO *unused = KESTSpaceInfoAlloc();
    snprintf(unused->device, sizeof unused->device, "/dev/md5");
    unused->space_type = SPACE_TYPE_UNUSED;
    unused->device_type = 7;
    SPACE_INFO *odd = KESTSpaceInfoAlloc();
    odd->space_type = SPACE_TYPE_SSD_CACHE;
    odd->device_type = 0;
    snprintf(odd->path, sizeof odd->path, "cache1");
    const SPACE_INFO *all[] = {pool, vol, part, unused, odd};

    // State and type mask are passed by address so that null can mean "not asked for"; the
    // variables must therefore outlive the filters in the table.
    int one = 1, two = 2;
    uint32_t volMask = SPACE_TYPE_VOLUME, poolMask = SPACE_TYPE_POOL | SPACE_TYPE_UNUSED;
    struct Case {
        const char *what;
        SPACE_FILTER f;
        // One expected 0 or 1 per record, in the order of all[]. A member is compared by whole
        // disk: sdb5 finds the pool built on sdb3. The records with device types 7 and 0 pass the
        // member test whatever it asks for. The pool_device filter finds the volume on the pool
        // but not the pool itself, although both carry the same pool_device.
        std::vector<int> match; // pool, vol, part, unused, odd
    } cases[] = {
        {"empty filter", {}, {1, 1, 1, 1, 1}},
        {"path", {"/volume1", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}, {0, 1, 0, 0, 0}},
        {"path of a cache", {"cache1", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
         {0, 0, 0, 0, 1}},
        {"device", {nullptr, "/dev/vg1", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}, {1, 0, 0, 0, 0}},
        {"member on an array", {nullptr, nullptr, "/dev/sdb5", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
         {1, 0, 0, 1, 1}},
        {"member on a partition", {nullptr, nullptr, "/dev/sdc1", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
         {0, 0, 1, 1, 1}},
        {"vg_path", {nullptr, nullptr, nullptr, "/dev/vg1", nullptr, nullptr, nullptr, nullptr, nullptr}, {1, 1, 0, 0, 0}},
        {"vg_uuid", {nullptr, nullptr, nullptr, nullptr, "uuid-1", nullptr, nullptr, nullptr, nullptr}, {1, 1, 0, 0, 0}},
        {"array_path", {nullptr, nullptr, nullptr, nullptr, nullptr, "/dev/md2", nullptr, nullptr, nullptr},
         {1, 0, 0, 0, 0}},
        {"pool_device", {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "/dev/vg1", nullptr, nullptr},
         {0, 1, 0, 0, 0}},
        {"state", {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &two, nullptr}, {0, 1, 0, 0, 0}},
        {"state 1", {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &one, nullptr}, {1, 0, 0, 0, 0}},
        {"type_mask", {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &volMask},
         {0, 1, 1, 0, 0}},
        {"type_mask pool|unused", {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &poolMask},
         {1, 0, 0, 1, 0}},
    };
    for (const Case &c : cases)
        for (size_t i = 0; i < 5; ++i)
            EXPECT_EQ(KESTSpaceFilterMatch(&c.f, all[i]), c.match[i]) << c.what << " record " << i;
    EXPECT_TRUE(harness::SyslogContains("bad space type: 16"));
    EXPECT_FALSE(harness::SyslogContains("bad space type: 4"));
    // A null filter or record is simply no match here, while the search below answers a null
    // filter with -1.
    EXPECT_EQ(KESTSpaceFilterMatch(nullptr, pool), 0);
    EXPECT_EQ(KESTSpaceFilterMatch(&cases[0].f, nullptr), 0);

    // Chains: search, split of the head, the middle, a record not held, the only one.
    SPACE_INFO *list = nullptr;
    for (SPACE_INFO *s : {pool, vol, part, unused}) ASSERT_EQ(KESTSpaceInfoPush(&list, s), 0);
    SPACE_INFO *found = nullptr;
    // Row 9 is the pool_device filter, so the search has to pass the pool at the head and stop at
    // the volume. A row inserted before it in the table would shift this index.
    EXPECT_EQ(KESTSpaceInfoSearch(list, &cases[9].f, &found), 1);
    EXPECT_EQ(found, vol);
    EXPECT_EQ(SpaceListHasName(list, part), 1);
    EXPECT_EQ(SpaceListHasName(list, odd), 0);
    EXPECT_EQ(KESTSpaceInfoSearch(list, nullptr, &found), -1);
    // The chain is pool, vol, part, unused. Taking the head moves list to vol; taking part then
    // joins vol to unused.
    EXPECT_EQ(KESTSpaceSplitFromList(&list, pool), pool);
    EXPECT_EQ(list, vol);
    EXPECT_EQ(KESTSpaceSplitFromList(&list, part), part);
    EXPECT_EQ(vol->next, unused);
    // A record taken out must not keep its old link, or freeing it further down would also free
    // the rest of the chain.
    EXPECT_EQ(part->next, nullptr);
    EXPECT_EQ(KESTSpaceSplitFromList(&list, odd), nullptr);
    EXPECT_EQ(KESTSpaceSplitFromList(nullptr, odd), nullptr);
    SPACE_INFO *only = nullptr;
    KESTSpaceInfoPush(&only, odd);
    EXPECT_EQ(KESTSpaceSplitFromList(&only, odd), odd);
    EXPECT_EQ(only, nullptr);
    // Both holders of the group let go (ASan sees a double free or a leak).
    KESTSpaceInfoListFree(list);
    KESTSpaceInfoListFree(pool);
    KESTSpaceInfoListFree(part);
    KESTSpaceInfoListFree(odd);
}

// Four separate checks: the crashed state, the kind of container a disk list lies in, the size of
// a device, and the tmp folder. The last one changes owners and expects root's, so it has to run
// as root.
TEST(SpaceInfo, CrashedContainerSizeAndTmpFolder)
{
    struct {
        int32_t status;
        // The results fit a test of the bits 1, 4 and 8: 3 contains bit 1 and counts as crashed, 2
        // and 16 contain none of them. -1 has every bit set and still must not count, so a plain
        // mask is not enough.
        int crashed;
    } rows[] = {{0, 0}, {-1, 0}, {2, 0}, {1, 1}, {4, 1}, {8, 1}, {3, 1}, {16, 0}};
    SPACE_INFO s = {};
    for (auto r : rows) {
        s.status = r.status;
        EXPECT_EQ(KESTSpaceIsCrashed(&s), r.crashed) << r.status;
    }
    // A missing record is taken for the bad case, not for a healthy one.
    EXPECT_EQ(KESTSpaceIsCrashed(nullptr), 1);

    Ports();
    struct {
        std::vector<const char *> disks;
        int result;
        uint32_t type, internal, expansion;
    } sets[] = {
        {{"/dev/sda3", "/dev/sdb3"}, 0, 2, 2, 0},
        {{"/dev/sdga3", "/dev/sdgb3"}, 0, 4, 0, 2},
        {{"/dev/sda3", "/dev/sdgb3", "/dev/md2"}, 0, 1, 1, 1},
        {{}, -1, 99, 0, 0},
        {{"/dev/sdq1"}, -1, 99, 0, 0},
    };
    for (auto &set : sets) {
        KLIBSZLIST *l = KLIBCSzListAlloc(0);
        for (const char *d : set.disks) KLIBCSzListPush(&l, d);
        // Start values no row expects to keep, except the type after a failure: that stays 99,
        // while both counts are set to 0 even then.
        SPACE_DISK_CONTAINER c = {99, 7, 7};
        EXPECT_EQ(KESTSpaceDiskListContainerType(l, &c), set.result);
        EXPECT_EQ(c.container_type, set.type);
        EXPECT_EQ(c.internal, set.internal);
        EXPECT_EQ(c.expansion, set.expansion);
        KLIBCSzListFree(l);
    }
    EXPECT_TRUE(harness::SyslogContains("Impossible!! internal/ebox disk Count are both 0"));

    // The cast comes before the shift because 5 << 30 does not fit an int. The size, 5368709120,
    // is also beyond 32 bits, so a result cut to that width would show.
    Disk("/dev/sdb", off_t(5) << 30);
    uint64_t cb = 7;
    EXPECT_EQ(KESTSpaceDeviceSizeGet("/dev/sdb", &cb), 0);
    EXPECT_EQ(cb, uint64_t(5) << 30);
    cb = 7;
    // Clears the error of earlier calls, so the code checked below comes from this failure. The 7
    // in cb shows that a failed call leaves the size alone.
    ResetErr();
    EXPECT_EQ(KESTSpaceDeviceSizeGet("/dev/sdz", &cb), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_OPEN_FAILED);
    EXPECT_EQ(cb, 7u);

    // The tmp folder: absent, present, as a link, foreign; the umask is untouched.
    mode_t old = umask(022);
    rmdir("/tmp/space");
    EXPECT_EQ(KESTSpaceTmpFolderCreate(), 0);
    struct stat st;
    ASSERT_EQ(lstat("/tmp/space", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    // A folder that already exists must have its mode put right too, not only a new one.
    chmod("/tmp/space", 0777);
    EXPECT_EQ(KESTSpaceTmpFolderCreate(), 0);
    ASSERT_EQ(lstat("/tmp/space", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(umask(022), 022u);
    // Another user's folder or link is moved aside for a fresh folder of root.
    ASSERT_EQ(chown("/tmp/space", 1000, 1000), 0);
    mkdir("/run/elsewhere", 0777);
    // mkdir's mode is reduced by the umask 022 to 0755, so 0777 has to be set separately. The
    // check at the end depends on this differing from 0755.
    chmod("/run/elsewhere", 0777);
    for (const char *planted : {"folder", "link"}) {
        SCOPED_TRACE(planted);
        if (std::string(planted) == "link") {
            // Removes only the folder made in the first round. The one moved aside has a longer
            // name and stays, to be counted after the loop.
            ASSERT_EQ(std::system("rm -rf /tmp/space"), 0);
            ASSERT_EQ(symlink("/run/elsewhere", "/tmp/space"), 0);
        }
        ResetErr();
        EXPECT_EQ(KESTSpaceTmpFolderCreate(), 0);
        // lstat does not follow links, so a link left in place would fail the folder check instead
        // of passing through its target.
        ASSERT_EQ(lstat("/tmp/space", &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0755u);
    }
    EXPECT_TRUE(harness::SyslogContains("/tmp/space was not a folder of root, moved aside to /tmp/space."));
    // Both kept, under names of their own.
    EXPECT_EQ(std::system("test $(ls -d /tmp/space.* | wc -l) -eq 2"), 0);
    // The link's target still has 0777: the mode was set on the new folder and not through the
    // link.
    ASSERT_EQ(stat("/run/elsewhere", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0777u);
    umask(old);
}
