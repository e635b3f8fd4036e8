#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "harness.h"
#include "kest/plat_mtd.h"
#include "kest/plat_time.h"
#include "mtd_fixture.h"

namespace {

// Two neighbouring partitions A [0, 4 blocks) and B [4, 8 blocks), 4 KiB blocks.
mtdfix::Flash TwoParts()
{
    mtdfix::Flash f;
    f.parts = {{"A", "mtdA", 4, 5000}, {"B", "mtdB", 4, 9000}};
    return f;
}

struct Dev {
    int fd;
    explicit Dev(const std::string &path, int flags = O_RDWR) : fd(KPlatMtdOpen(path.c_str(), flags)) {}
    ~Dev() { if (fd >= 0) KPlatMtdClose(fd); }
};

std::string ReadAll(int fd)
{
    std::string out;
    char buf[3000];
    ssize_t n;
    while ((n = KPlatMtdRead(fd, buf, sizeof buf)) > 0)
        out.append(buf, size_t(n));
    return out;
}

}  // namespace

TEST(MtdSim, GeometryLockEraseAndNorWrites)
{
    auto f = TwoParts();
    f.Build();
    Dev a("/dev/mtdA");
    ASSERT_GE(a.fd, 0);
    struct mtd_info_user info;
    ASSERT_EQ(KPlatMtdGetInfo(a.fd, &info), 0);
    EXPECT_EQ(info.type, MTD_NORFLASH);
    EXPECT_EQ(info.size, 4u * 4096);
    EXPECT_EQ(info.erasesize, 4096u);

    // Locked: neither erase nor write gets through.
    EXPECT_EQ(KPlatMtdErase(a.fd, 0, 4096), -1);
    EXPECT_EQ(errno, EROFS);
    EXPECT_EQ(KPlatMtdWrite(a.fd, "x", 1), -1);
    EXPECT_EQ(errno, EROFS);
    ASSERT_EQ(KPlatMtdUnlock(a.fd, 0, info.size), 0);
    EXPECT_NE(harness::ReadFile("/dev/mtdA.mtdsim").find("locked=0"), std::string::npos);

    // Regions must be whole blocks inside the partition.
    for (auto [start, len] : {std::pair{0u, 100u}, {100u, 4096u}, {0u, 5u * 4096}, {0u, 0u}}) {
        EXPECT_EQ(KPlatMtdErase(a.fd, start, len), -1) << start << "+" << len;
        EXPECT_EQ(errno, EINVAL);
    }
    ASSERT_EQ(KPlatMtdErase(a.fd, 4096, 4096), 0);
    std::string bytes = harness::ReadFile("/dev/mtdA");
    EXPECT_EQ(bytes.substr(0, 4096), f.Content(0).substr(0, 4096));
    EXPECT_EQ(bytes.substr(4096, 4096), std::string(4096, '\xFF'));

    // A write clears bits only: 0x0F over 0xF0 reads back 0x00.
    Dev w("/dev/mtdA", O_WRONLY);
    ASSERT_EQ(KPlatMtdWrite(w.fd, "\xF0\xF0", 2), 2);
    Dev w2("/dev/mtdA", O_WRONLY);
    ASSERT_EQ(KPlatMtdWrite(w2.fd, "\x0F", 1), 1);
    bytes = harness::ReadFile("/dev/mtdA");
    EXPECT_EQ(bytes[0], '\x00');
    EXPECT_EQ(bytes[1], char(0xF0 & uint8_t(f.Content(0)[1])));
    // No reading through a write-only descriptor, no writing past the end.
    char c;
    EXPECT_EQ(KPlatMtdRead(w.fd, &c, 1), -1);
    EXPECT_EQ(errno, EBADF);
    std::string big(5 * 4096, '\0');
    EXPECT_EQ(KPlatMtdWrite(w.fd, big.data(), big.size()), ssize_t(4 * 4096 - 2));
    EXPECT_EQ(KPlatMtdWrite(w.fd, big.data(), 1), -1);
    EXPECT_EQ(errno, ENOSPC);
}

TEST(MtdSim, MovedPartitionsShareOneFlash)
{
    auto f = TwoParts();
    f.locked = false;
    f.Build();
    const std::string a0 = f.Content(0), b0 = f.Content(1);
    Dev a("/dev/mtdA");
    // A grows by one block over B's first block: it shows B's bytes there.
    KESTMTDPARTSIZE grow = {0, 5 * 4096};
    ASSERT_EQ(KPlatMtdSetPartSize(a.fd, &grow), 0);
    EXPECT_EQ(harness::ReadFile("/dev/mtdA"), a0 + b0.substr(0, 4096));
    // Erasing A reaches B's first block too.
    ASSERT_EQ(KPlatMtdErase(a.fd, 0, 5 * 4096), 0);
    EXPECT_EQ(harness::ReadFile("/dev/mtdB"), std::string(4096, '\xFF') + b0.substr(4096));
    // B moves up one block and shrinks; A shrinks back: unused flash reads erased.
    Dev b("/dev/mtdB");
    KESTMTDPARTSIZE up = {5 * 4096, 3 * 4096};
    ASSERT_EQ(KPlatMtdSetPartSize(b.fd, &up), 0);
    EXPECT_EQ(harness::ReadFile("/dev/mtdB"), b0.substr(4096));
    EXPECT_NE(harness::ReadFile("/dev/mtdB.mtdsim").find("start=0x00005000"), std::string::npos);
    KESTMTDPARTSIZE back = {0, 4 * 4096};
    ASSERT_EQ(KPlatMtdSetPartSize(a.fd, &back), 0);
    KESTMTDPARTSIZE home = {4 * 4096, 4 * 4096};
    ASSERT_EQ(KPlatMtdSetPartSize(b.fd, &home), 0);
    EXPECT_EQ(harness::ReadFile("/dev/mtdB"), std::string(4096, '\xFF') + b0.substr(4096));

    for (KESTMTDPARTSIZE bad : {KESTMTDPARTSIZE{100, 4096}, KESTMTDPARTSIZE{0, 4095}, KESTMTDPARTSIZE{0, 0}}) {
        EXPECT_EQ(KPlatMtdSetPartSize(a.fd, &bad), -1);
        EXPECT_EQ(errno, EINVAL);
    }
}

// Cells that no partition covers for a while keep their bytes, as on NOR
// flash: moving a partition changes no cell. Each row moves B away from some
// of its blocks and back; B then reads as built.
TEST(MtdSim, UncoveredCellsKeepTheirBytes)
{
    struct Row {
        const char *name;
        std::vector<KESTMTDPARTSIZE> moves;  // of B, the last one home
    } rows[] = {
        {"up one block and back", {{5 * 4096, 4 * 4096}, {4 * 4096, 4 * 4096}}},
        {"shrunk then grown", {{4 * 4096, 1 * 4096}, {4 * 4096, 4 * 4096}}},
        {"moved past its end and back", {{9 * 4096, 2 * 4096}, {4 * 4096, 4 * 4096}}},
        {"up two, up one more, back", {{6 * 4096, 4 * 4096}, {7 * 4096, 4 * 4096}, {4 * 4096, 4 * 4096}}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        auto f = TwoParts();
        f.locked = false;
        f.Build();
        const std::string b0 = f.Content(1);
        {
            Dev b("/dev/mtdB");
            for (KESTMTDPARTSIZE m : r.moves)
                ASSERT_EQ(KPlatMtdSetPartSize(b.fd, &m), 0);
        }
        EXPECT_TRUE(harness::ReadFile("/dev/mtdB") == b0);
        EXPECT_EQ(harness::ReadFile("/dev/mtdA"), f.Content(0));
    }
}

TEST(MtdSim, FisEntryRequestRewritesBigEndianFields)
{
    auto f = mtdfix::Quorin();
    f.Build();
    Dev fis("/dev/mtd5");
    KESTMTDFISINFO info = {"zImage", 0x01020304, 0x00050000, 0x0004ABCD};
    ASSERT_EQ(KPlatMtdSetFisEntry(fis.fd, &info), 0);
    std::string dir = harness::ReadFile("/dev/mtd5");
    std::string expected = f.Content(5);
    expected.replace(256, 256, mtdfix::FisEntry("zImage", 0x01020304, 0x00050000, 0x0004ABCD));
    // Only the three fields change; the rest of the entry stays.
    expected.replace(256 + 20, 4, dir.substr(256 + 20, 4));
    EXPECT_EQ(dir, expected);
    EXPECT_EQ(dir.substr(256 + 16, 4), std::string("\x01\x02\x03\x04", 4));

    KESTMTDFISINFO unknown = {"zImag", 0, 0, 0};
    EXPECT_EQ(KPlatMtdSetFisEntry(fis.fd, &unknown), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST(MtdSim, FaultControlFailsTheChosenCallAndLogsCalls)
{
    auto f = TwoParts();
    f.locked = false;
    f.Build();
    harness::WriteFile(KPLAT_DIR "/mtd_faults", "erase 2\nunlock 1 16\nread 2 corrupt\nany 1000\n");
    Dev a("/dev/mtdA");
    EXPECT_EQ(KPlatMtdErase(a.fd, 0, 4096), 0);
    EXPECT_EQ(KPlatMtdErase(a.fd, 0, 4096), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(KPlatMtdErase(a.fd, 0, 4096), 0);
    EXPECT_EQ(KPlatMtdUnlock(a.fd, 0, 4096), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(KPlatMtdUnlock(a.fd, 0, 4096), 0);

    Dev b("/dev/mtdB", O_RDONLY);
    const std::string b0 = f.Content(1);
    char buf[4];
    ASSERT_EQ(KPlatMtdRead(b.fd, buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), b0.substr(0, 4));
    ASSERT_EQ(KPlatMtdRead(b.fd, buf, 4), 4);
    EXPECT_EQ(buf[0], char(~b0[4]));
    EXPECT_EQ(std::string(buf + 1, 3), b0.substr(5, 3));

    // Fired lines are gone; the counter counted every call, the opens too.
    EXPECT_EQ(harness::ReadFile(KPLAT_DIR "/mtd_faults"), "any 991\n");
    EXPECT_EQ(harness::ReadFile(KPLAT_DIR "/mtd.calls"),
              "open /dev/mtdA\nerase /dev/mtdA\nerase /dev/mtdA\nerase /dev/mtdA\nunlock /dev/mtdA\n"
              "unlock /dev/mtdA\nopen /dev/mtdB\nread /dev/mtdB\nread /dev/mtdB\n");

    // A failing open.
    harness::WriteFile(KPLAT_DIR "/mtd_faults", "open 1 2\n");
    EXPECT_EQ(KPlatMtdOpen("/dev/mtdA", O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST(MtdSim, PlainFilesAreNoFlash)
{
    // Without a state file a regular file is just a file: requests are refused
    // as the kernel refuses them on one.
    harness::WriteFile("/dev/mtd9", "plain");
    Dev d("/dev/mtd9");
    ASSERT_GE(d.fd, 0);
    EXPECT_EQ(KPlatMtdOpen("/dev/mtd-none", O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
    if (harness::kEmulated)
        GTEST_SKIP() << "qemu-user answers MTD requests (MEMGETINFO, MEMERASE) with ENOSYS itself "
                        "instead of passing them to the kernel";
    struct mtd_info_user info;
    EXPECT_EQ(KPlatMtdGetInfo(d.fd, &info), -1);
    EXPECT_EQ(errno, ENOTTY);
    EXPECT_EQ(KPlatMtdErase(d.fd, 0, 4096), -1);
    EXPECT_EQ(errno, ENOTTY);
    EXPECT_EQ(ReadAll(d.fd), "plain");
}
