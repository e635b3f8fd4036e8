// What a group dump killed between its steps leaves is settled by the next
// build of the group database, so no description of a change is lost.
#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>

#include "group_fixture.h"
#include "harness.h"
#include "kest/bdb.h"
#include "kest/group.h"

namespace {

std::string Desc(KESTGROUPDB *db, const char *key)
{
    char *v = nullptr;
    size_t cb = 0;
    std::string out = "<none>";
    if (KLIBCBdbGet(db->pGRPDesc, key, strlen(key) + 1, &v, &cb) == 0) out.assign(v, strnlen(v, cb));
    KLIBCBdbFree(v);
    return out;
}

// /etc/group as a dump rewrote it, a minute after the database's stamp.
void GroupRewritten(const std::string &text)
{
    harness::WriteFile(SZF_GROUP, text, 0644);
    const struct timeval later[2] = {{time(nullptr) + 60, 0}, {time(nullptr) + 60, 0}};
    utimes(SZF_GROUP, later);
}

} // namespace

TEST(GroupDumpRecovery, KilledBetweenTheRenamesIsFinished)
{
    groupfix::WriteFiles();
    {
        groupfix::DbCloser c{KESTGroupDBOpen()};
        ASSERT_NE(nullptr, c.db);
    }
    // The dump renamed the group file and was killed before the descriptions'.
    const std::string group = groupfix::Files().group + "night:x:65541:\n";
    const std::string desc = "staff:New team\ncrew:The crew\nnight:Night shift\n";
    GroupRewritten(group);
    harness::WriteFile(SZF_GROUP_DESC_TMP, desc, 0644);

    groupfix::DbCloser c{KESTGroupDBOpen()};
    ASSERT_NE(nullptr, c.db);
    EXPECT_EQ(desc, harness::ReadFile(SZF_GROUP_DESC));
    EXPECT_FALSE(harness::Exists(SZF_GROUP_DESC_TMP));
    EXPECT_EQ("staff:New team", Desc(c.db, "STAFF"));
    EXPECT_EQ("night:Night shift", Desc(c.db, "NIGHT"));
}

TEST(GroupDumpRecovery, KilledBeforeTheRenamesKeepsTheOldFiles)
{
    groupfix::WriteFiles();
    {
        groupfix::DbCloser c{KESTGroupDBOpen()};
        ASSERT_NE(nullptr, c.db);
    }
    const std::string oldDesc = groupfix::Files().desc;
    // Someone else changed /etc/group; a dump's two temporaries stand, not renamed.
    GroupRewritten(groupfix::Files().group + "night:x:65541:\n");
    harness::WriteFile(SZF_GROUP_TMP, "half", 0644);
    harness::WriteFile(SZF_GROUP_DESC_TMP, "staff:Half", 0644);

    groupfix::DbCloser c{KESTGroupDBOpen()};
    ASSERT_NE(nullptr, c.db);
    EXPECT_EQ(oldDesc, harness::ReadFile(SZF_GROUP_DESC));
    EXPECT_FALSE(harness::Exists(SZF_GROUP_TMP));
    EXPECT_FALSE(harness::Exists(SZF_GROUP_DESC_TMP));
    EXPECT_EQ("staff:Team", Desc(c.db, "STAFF"));
}
