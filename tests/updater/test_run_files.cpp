// The installer's own files in the update directory: the unfinished-run mark
// beside a backup folder, and how images and archives of the update are opened.
#include <cerrno>
#include <functional>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "../../updater/updater/src/updt_internal.h"
#include "../../updater/updater/src/updt_unfinished_internal.h"
#include "harness.h"
#include "kest/updt_flash.h"
#include "update_fixture.h"

namespace {

const std::string kUpd = updtest::kUpdateDir;
const std::string kMark = kUpd + "/b@ckup.unfinished";

}  // namespace

// Whatever stands under the mark's name, marking leaves a regular file of
// ours there and touches nothing it pointed to; clearing removes it.
TEST(UnfinishedRun, MarkFoundAndCleared)
{
    struct Case {
        const char *what;
        std::function<void()> plant;
        bool foundBefore;
        bool marks;
    };
    const Case cases[] = {
        {"nothing there", [] {}, false, true},
        {"an old mark", [] { harness::WriteFile(kMark, "old"); }, true, true},
        {"a link to a file of the system", [] { symlink("/etc/victim", kMark.c_str()); }, false, true},
        {"a folder", [] { mkdir(kMark.c_str(), 0755); }, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        updtest::Run("rm -rf '" + kUpd + "' && mkdir -p '" + kUpd + "/b@ckup'");
        harness::WriteFile("/etc/victim", "keep");
        updtest::UseUpdateDir();
        c.plant();
        EXPECT_EQ(updt_unfinished::Found(UPDT_BACKUP_DIR), c.foundBefore);
        EXPECT_EQ(updt_unfinished::Mark(UPDT_BACKUP_DIR), c.marks);
        EXPECT_EQ(harness::ReadFile("/etc/victim"), "keep");
        if (!c.marks)
            continue;
        struct stat st;
        ASSERT_EQ(lstat(kMark.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_TRUE(updt_unfinished::Found(UPDT_BACKUP_DIR));
        EXPECT_TRUE(updt_unfinished::Clear(UPDT_BACKUP_DIR));
        EXPECT_FALSE(updt_unfinished::Found(UPDT_BACKUP_DIR));
        EXPECT_TRUE(updt_unfinished::Clear(UPDT_BACKUP_DIR)) << "no mark is fine";
        EXPECT_TRUE(harness::Exists(kUpd + "/b@ckup"));
    }
    // Without its backup folder there is nothing to mark.
    updtest::Run("rm -rf '" + kUpd + "/b@ckup'");
    EXPECT_FALSE(updt_unfinished::Mark(UPDT_BACKUP_DIR));
}

// Only a regular file is opened, never through a link, and a FIFO does not
// keep the opener waiting.
TEST(UnfinishedRun, UpdateFilesOpenOnlyAsRegularFiles)
{
    updtest::Run("rm -rf /tmp/o && mkdir -p /tmp/o");
    harness::WriteFile("/tmp/o/file", "bytes");
    harness::WriteFile("/tmp/o/empty", "");
    symlink("/tmp/o/file", "/tmp/o/link");
    mkfifo("/tmp/o/fifo", 0600);
    mkdir("/tmp/o/dir", 0700);
    const struct {
        const char *name;
        int err;  // 0: opened
    } cases[] = {
        {"file", 0}, {"empty", 0}, {"link", ELOOP}, {"fifo", EINVAL}, {"dir", EINVAL}, {"missing", ENOENT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        errno = 0;
        int fd = UPDTOpenRegular(("/tmp/o/" + std::string(c.name)).c_str());
        if (c.err == 0) {
            ASSERT_GE(fd, 0);
            EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
            char buf[8];
            EXPECT_EQ(read(fd, buf, sizeof buf), ssize_t(std::string(c.name) == "file" ? 5 : 0));
            close(fd);
        } else {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(errno, c.err);
        }
    }
}
