// The user and group databases' trees are opened through their descriptors'
// /proc names. Without /proc the trees are there all the same: an open fails
// with one log line per tree it tried, naming that name and the errno, and
// rebuilds nothing.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "group_fixture.h"
#include "harness.h"
#include "kest/err.h"
#include "kest/group.h"
#include "kest/user.h"
#include "user_fixture.h"

namespace {

ino_t InodeOf(const std::string &path)
{
    struct stat st{};
    return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

} // namespace

TEST(AccountDbUnreachable, OpenFailsOnceWithoutARebuild)
{
    groupfix::WriteFiles();
    ASSERT_EQ(0, KESTUserDBRebuild());
    ASSERT_EQ(0, KESTGroupDBRebuild());
    const std::string user = userfix::Tree(0), group = groupfix::Tree(0);
    const ino_t userIno = InodeOf(user), groupIno = InodeOf(group);
    ASSERT_NE(0u, userIno);
    ASSERT_NE(0u, groupIno);
    const size_t from = harness::SyslogLines().size();
    ASSERT_EQ(0, mount("none", "/proc", "tmpfs", 0, nullptr));
    KLIBCErrSetCode(0);
    KESTUSERDB *u = KESTUserDBOpen();
    const unsigned userErr = KLIBCErrGet();
    KLIBCErrSetCode(0);
    KESTGROUPDB *g = KESTGroupDBOpen();
    const unsigned groupErr = KLIBCErrGet();
    ASSERT_EQ(0, umount2("/proc", MNT_DETACH));
    EXPECT_EQ(nullptr, u);
    EXPECT_EQ(nullptr, g);
    EXPECT_EQ(unsigned(ERR_SYSTEM), userErr);
    EXPECT_EQ(unsigned(ERR_SYSTEM), groupErr);
    EXPECT_EQ(userIno, InodeOf(user));
    EXPECT_EQ(groupIno, InodeOf(group));
    const std::vector<std::string> lines = harness::SyslogLines();
    ASSERT_EQ(from + 2, lines.size());
    for (size_t i = from; i < lines.size(); ++i) {
        EXPECT_NE(std::string::npos, lines[i].find("/proc/self/fd/")) << lines[i];
        EXPECT_NE(std::string::npos, lines[i].find("errno=2/")) << lines[i];
    }
}
