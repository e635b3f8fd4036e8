/*
 * Checks how a checksum list is verified against the image files in one directory: the form of the
 * list, the small sample taken from a file, and the reading of the checksum command's output. The
 * fixture puts the files and a checksum command with recorded calls in place, and a test then
 * writes a list over the previous one and compares the returned code. A list line holds CRC, size,
 * path, offset and sample, where the offset is the sample's position plus the file size. An
 * optional last line, the trailer, carries the sums of the three numeric fields after the CRC.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "cksum_list.h"
#include "flash_helpers.h"
#include "harness.h"
#include "kest/updt_cksum.h"

namespace {

const std::string kDir = "/tmp/img";

using cksumtest::CksumWords;

std::string Line(const std::string &name, long long position)
{
    return cksumtest::ListLine(kDir, name, position);
}

// The trailer of the given lines: sums of their size, offset and sample fields.
std::string Trailer(const std::vector<std::string> &lines)
{
    // The sums are 64-bit and not wrapped here. A line that does not give all five fields adds
    // nothing, so the trailer of an empty set is three zeros.
    long long sums[3] = {0, 0, 0};
    for (const std::string &line : lines) {
        char crc[32], size[32], path[256];
        long long offset = 0, sample = 0;
        // The widths are one below the buffer sizes, which leaves room for the terminating null.
        if (sscanf(line.c_str(), "%31s %31s %255s %lld %lld", crc, size, path, &offset, &sample) == 5) {
            sums[0] += std::atoll(size);
            sums[1] += offset;
            sums[2] += sample;
        }
    }
    return "# Kestcksum " + std::to_string(sums[0]) + " " + std::to_string(sums[1]) + " " + std::to_string(sums[2]) +
           "\n";
}

// Adds no separator, because the lines made by Line already end in a newline.
std::string Join(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &line : lines)
        text += line;
    return text;
}

void PutList(const std::string &text)
{
    // The two literals merge before the + is applied, so CKSUM_LIST_NAME has to be a string
    // literal.
    harness::WriteFile(kDir + "/" CKSUM_LIST_NAME, text);
}

// The file sizes matter to the cases: "ten" has 10 bytes, so positions 0 to 6 leave a full 4-byte
// sample, "two" is shorter than a sample, and "empty" has nothing to sample.
class Cksum : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Runs before each test, so a test may replace the command with a failing fake without
        // affecting the next one.
        flashtest::InstallCksum();
        harness::WriteFile(kDir + "/zImage", std::string(3000, 'k') + "kernel tail");
        harness::WriteFile(kDir + "/rd.bin", "ram disk bytes 0123456789");
        harness::WriteFile(kDir + "/ten", "0123456789");
        harness::WriteFile(kDir + "/two", "AB");
        harness::WriteFile(kDir + "/empty", "");
        harness::WriteFile(kDir + "/sub/vendor", "vendor image");
    }
};

}  // namespace

TEST_F(Cksum, ListCases)
{
    const std::string zi = Line("zImage", 100), rd = Line("rd.bin", 3), vendor = Line("sub/vendor", 0);
    const std::vector<std::string> good = {zi, rd, vendor};
    struct Case {
        const char *what;
        std::string list;
        // Expected codes without and with the strict flag. Strict also demands a trailer, so a
        // correct list without one gives 0 and CKSUM_ERR_MISMATCH.
        int nonStrict, strict;
    };
    // Some rows depend on exact lengths. substr(11) drops "# Kestcksum" and keeps the blank before
    // the sums. Cutting the newline from zi and adding 512 - size blanks gives (size - 1) + (512 -
    // size) = 511 characters, the longest line accepted; 520 gives 519. "wrong sample" works
    // because four 'k' bytes sum to 4 * 107 = 428, whose last digit becomes 9. For "ten" the
    // offsets 5 and 100 mean positions 5 - 10 = -5 and 100 - 10 = 90.
    const Case cases[] = {
        {"lines and trailer", Join(good) + Trailer(good), 0, 0},
        {"no trailer", Join(good), 0, CKSUM_ERR_MISMATCH},
        {"trailer alone", "# Kestcksum 0 0 0\n", CKSUM_ERR_MISMATCH, CKSUM_ERR_MISMATCH},
        {"trailer without blank", Join(good) + "#Kestcksum" + Trailer(good).substr(11), 0, 0},
        {"trailer sums off by one", Join(good) + "# Kestcksum 1 2 3\n", CKSUM_ERR_MISMATCH, CKSUM_ERR_MISMATCH},
        {"trailer with extra word", Join(good) + Trailer(good).substr(0, Trailer(good).size() - 1) + " 4\n",
         CKSUM_ERR_MISMATCH, CKSUM_ERR_MISMATCH},
        // Nothing after a good trailer is read.
        {"garbage after trailer", zi + Trailer({zi}) + "\n#junk\n", 0, 0},
        // A last line without its newline still counts.
        {"one line, no newline", zi.substr(0, zi.size() - 1), 0, CKSUM_ERR_MISMATCH},
        {"empty line", zi + "\n" + rd, CKSUM_ERR_MISMATCH, CKSUM_ERR_MISMATCH},
        {"other comment", "# made by hand\n" + zi, CKSUM_ERR_MISMATCH, CKSUM_ERR_MISMATCH},
        {"four fields", "1 2 zImage 3\n", CKSUM_ERR_MISMATCH, CKSUM_ERR_MISMATCH},
        {"line over 511 characters", zi.substr(0, zi.size() - 1) + std::string(520 - zi.size(), ' ') + "\n",
         CKSUM_ERR_MISMATCH, CKSUM_ERR_MISMATCH},
        {"line of 511 characters", zi.substr(0, zi.size() - 1) + std::string(512 - zi.size(), ' ') + "\n", 0,
         CKSUM_ERR_MISMATCH},
        {"wrong crc", "1" + zi, CKSUM_ERR_MISMATCH, CKSUM_ERR_MISMATCH},
        {"wrong sample", zi.substr(0, zi.size() - 2) + "9\n", CKSUM_ERR_MISMATCH, CKSUM_ERR_MISMATCH},
        {"missing file", "1 2 gone 3 4\n", CKSUM_ERR_STAT, CKSUM_ERR_STAT},
        // The offset is position + size: below the size the position is negative.
        {"position before start", CksumWords(kDir + "/ten") + " ten 5 0\n", CKSUM_ERR_POSITION, CKSUM_ERR_POSITION},
        // Past the end: moved back, still nothing to read.
        {"position past end", CksumWords(kDir + "/ten") + " ten 100 0\n", CKSUM_ERR_READ, CKSUM_ERR_READ},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PutList(c.list);
        EXPECT_EQ(KESTChecksumListVerify(kDir.c_str(), 0), c.nonStrict);
        EXPECT_EQ(KESTChecksumListVerify(kDir.c_str(), 1), c.strict);
        // The call without a flag has to agree with the non-strict result.
        EXPECT_EQ(KESTChecksumVerify(kDir.c_str()), c.nonStrict);
    }
}

TEST_F(Cksum, SamplesAndFileTypes)
{
    // Making device nodes needs privilege on Linux; without it the test stops here.
    ASSERT_EQ(mknod((kDir + "/chr").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
    ASSERT_EQ(mknod((kDir + "/blk").c_str(), S_IFBLK | 0600, makedev(7, 0)), 0);
    ASSERT_EQ(mkfifo((kDir + "/fifo").c_str(), 0600), 0);
    // The target text has 6 characters, which is the link size the list must state.
    ASSERT_EQ(symlink("zImage", (kDir + "/link").c_str()), 0);
    struct Case {
        const char *what;
        std::string line;
        int code;
    };
    const std::string ten = CksumWords(kDir + "/ten");
    // Offsets are position + size: "ten" at 6 has 6 + 10 = 16 and the sample 54 + 55 + 56 + 57 =
    // 222. "two" asks for position 3 - 2 = 1 and is moved back to 0, giving 65 + 66 = 131. Both
    // link rows come to position 10 (16 - 6 and 17 - 7), so the second fails on its size alone.
    const Case cases[] = {
        // Bytes 6..9 of "0123456789".
        {"ten at 6", ten + " ten 16 " + std::to_string('6' + '7' + '8' + '9') + "\n", 0},
        // Fewer than 4 bytes after 8: moved back to 4.
        {"ten at 8", ten + " ten 18 " + std::to_string('4' + '5' + '6' + '7') + "\n", 0},
        {"two bytes", CksumWords(kDir + "/two") + " two 3 " + std::to_string('A' + 'B') + "\n", 0},
        {"empty file", "0 0 empty 0 2767\n", 0},
        {"character device", "0 0 chr 130 1814\n", 0},
        {"character device, other sample", "0 0 chr 130 1815\n", CKSUM_ERR_MISMATCH},
        {"block device", "0 0 blk 117 2552\n", 0},
        {"fifo", "0 0 fifo 51 1824\n", 0},
        // A link is never read: its sample is the position, its size the link's.
        {"link", "0 6 link 16 10\n", 0},
        {"link, wrong size", "0 7 link 17 10\n", CKSUM_ERR_MISMATCH},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PutList(c.line);
        EXPECT_EQ(KESTChecksumVerify(kDir.c_str()), c.code);
    }
    // Devices, FIFOs and links never reach the checksum command.
    for (const auto &call : harness::FakeCalls("/usr/bin/cksum"))
        EXPECT_TRUE(call.back() != kDir + "/chr" && call.back() != kDir + "/fifo" && call.back() != kDir + "/link");

    // The offset goes in as the list states it and comes back as the position really read: 18 - 10
    // = 8 leaves two bytes, so it moves back to 4.
    int64_t offset = 18, size = 0;
    uint32_t sample = 0;
    EXPECT_EQ(ChecksumFileSample((kDir + "/ten").c_str(), &offset, &sample, &size), 0);
    EXPECT_EQ(offset, 4);
    EXPECT_EQ(size, 10);
    // A negative offset asks for a random position inside the file.
    offset = -1;
    EXPECT_EQ(ChecksumFileSample((kDir + "/ten").c_str(), &offset, &sample, &size), 0);
    EXPECT_GE(offset, 0);
    // 10 bytes less a 4-byte sample leave 6 as the last full position.
    EXPECT_LE(offset, 6);
    // Set again because the call before overwrote it.
    offset = -1;
    EXPECT_EQ(ChecksumFileSample((kDir + "/empty").c_str(), &offset, &sample, &size), 0);
    EXPECT_EQ(sample, 2767u);
}

TEST_F(Cksum, CommandFailuresAndPaths)
{
    // The checksum command failing for a file.
    harness::InstallFake("/usr/bin/cksum", {1, "", "", ""});
    // The sample 0 is wrong too (bytes 6 to 9 sum to 222), so the expected code shows that the
    // command's failure is what gets reported.
    PutList("1 10 ten 16 0\n");
    EXPECT_EQ(KESTChecksumVerify(kDir.c_str()), CKSUM_ERR_COMMAND);
    flashtest::InstallCksum();

    // The path field comes with the update: it stays one word and inside.
    harness::WriteFile(kDir + "/a;touch>x", "payload bytes");
    PutList(Line("a;touch>x", 0));
    EXPECT_EQ(KESTChecksumVerify(kDir.c_str()), 0);
    // A shell would split the name at ; and > and create a file x.
    EXPECT_FALSE(harness::Exists("/x"));
    EXPECT_FALSE(harness::Exists(kDir + "/x"));
    auto calls = harness::FakeCalls("/usr/bin/cksum");
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), (std::vector<std::string>{"-o", "3", kDir + "/a;touch>x"}));

    // Earlier calls were recorded, so the check for no calls below relies on this install starting
    // an empty record.
    harness::InstallFake("/usr/bin/cksum");
    // The first path leads to an existing file, so it is refused for its form and not because the
    // file is missing, which would give CKSUM_ERR_STAT.
    for (const char *path : {"../img/ten", "/etc/passwd", "sub/../../etc/passwd", "sub/.."}) {
        SCOPED_TRACE(path);
        PutList(std::string("0 0 ") + path + " 0 0\n");
        EXPECT_EQ(KESTChecksumVerify(kDir.c_str()), CKSUM_ERR_MISMATCH);
    }
    EXPECT_TRUE(harness::FakeCalls("/usr/bin/cksum").empty());

    // No list, a list path too long to name, no directory.
    EXPECT_EQ(KESTChecksumVerify("/tmp/nowhere"), CKSUM_ERR_OPEN);
    EXPECT_EQ(KESTChecksumVerify(("/tmp/" + std::string(240, 'd')).c_str()), CKSUM_ERR_OPEN);
    EXPECT_EQ(KESTChecksumVerify(nullptr), CKSUM_ERR_NO_DIR);
    EXPECT_EQ(KESTChecksumVerify(""), CKSUM_ERR_NO_DIR);
}

// A list that is no regular file is not read: a FIFO without a writer would
// be read without end, a link could name another list.
TEST_F(Cksum, ListThatIsNoRegularFile)
{
    harness::WriteFile("/tmp/elsewhere.kest", Line("ten", 16));
    const std::string list = kDir + "/" CKSUM_LIST_NAME;
    for (const char *how : {"mkfifo '%s'", "ln -s /tmp/elsewhere.kest '%s'"}) {
        SCOPED_TRACE(how);
        // mkfifo and ln -s fail on an existing name, so the entry of the round before must go
        // first.
        unlink(list.c_str());
        char command[512];
        snprintf(command, sizeof command, how, list.c_str());
        ASSERT_EQ(std::system(command), 0);
        // In a child, so that a read without end fails the test instead of stalling it.
        pid_t pid = fork();
        if (pid == 0) {
            // If the read blocks, SIGALRM kills the child; WIFEXITED is then false and the parent
            // reports a failure.
            alarm(10);
            // _exit skips the exit handlers and stream buffers inherited from the test process.
            _exit(KESTChecksumVerify(kDir.c_str()) == CKSUM_ERR_OPEN ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
}

TEST_F(Cksum, TrailerSumsWrapAt32Bits)
{
    // Two 3 GiB sparse files: their sizes sum past 32 bits.
    harness::FakeAnswer a;
    // The command is called as -o 3 path, so $3 is the file. Answering with a fixed CRC and the
    // size from stat avoids reading 3 GiB.
    a.script = "echo \"7 $(stat -c %s \"$3\") $3\"; exit 0";
    harness::InstallFake("/usr/bin/cksum", a);
    // 3221225472; the LL suffix keeps the shift from overflowing a 32-bit int.
    const long long big = 3LL << 30;
    for (const char *name : {"big1", "big2"}) {
        harness::WriteFile(kDir + "/" + name, "");
        ASSERT_EQ(truncate((kDir + "/" + name).c_str(), big), 0);
    }
    const std::string size = std::to_string(big);
    // Offset equals size, so the position is 0, and the sample is 0 because a hole reads as zero
    // bytes.
    const std::string lines = "7 " + size + " big1 " + std::to_string(big) + " 0\n" + "7 " + size + " big2 " +
                              std::to_string(big) + " 0\n";
    const std::string whole = std::to_string(2 * big);
    PutList(lines + "# Kestcksum " + whole + " " + whole + " 0\n");
    EXPECT_EQ(KESTChecksumListVerify(kDir.c_str(), 1), 0);
    // The same sums, already wrapped.
    const std::string wrapped = std::to_string((2 * big) & 0xFFFFFFFFLL);
    PutList(lines + "# Kestcksum " + wrapped + " " + wrapped + " 0\n");
    EXPECT_EQ(KESTChecksumListVerify(kDir.c_str(), 1), 0);
    // Only the sample sum is off, by one: wrapping does not loosen the comparison.
    PutList(lines + "# Kestcksum " + whole + " " + whole + " 1\n");
    EXPECT_EQ(KESTChecksumListVerify(kDir.c_str(), 1), CKSUM_ERR_MISMATCH);
}

TEST(CksumOutput, FirstTwoWordsOfTheFirstLine)
{
    struct Case {
        const char *output;
        int code;
    };
    const Case cases[] = {
        {"123 45 /tmp/img/x\n", 0},
        {"  123\t45\n", 0},
        {"123 45", 0},
        {"123 46 /tmp/img/x\n", CKSUM_ERR_MISMATCH},
        {"\n123 45\n", CKSUM_ERR_MISMATCH},
        {"123\n45\n", CKSUM_ERR_MISMATCH},
        {"", CKSUM_ERR_MISMATCH},
        // Words are cut at 15 characters: the rest is the next word.
        {"1234567890123456 45\n", CKSUM_ERR_MISMATCH},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(ChecksumOutputMatch(c.output, "123", "45"), c.code);
    }
    // The 16-digit word splits into its first 15 digits and "6", which become the two words
    // compared; 45 is then a third word and is ignored.
    EXPECT_EQ(ChecksumOutputMatch("1234567890123456 45\n", "123456789012345", "6"), 0);
}
