// The event log's user names: the core links no accounts library, so the
// name service answers unless an upper library sets its lookup.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "harness.h"
#include "kestcore/log_user.h"

namespace {

int g_calls = 0;

bool FakeDatabase(uid_t uid, char *szName, size_t cbName)
{
    ++g_calls;
    if (uid != 1700) return false;
    std::snprintf(szName, cbName, "%s", "fromdb");
    return true;
}

TEST(LogUserName, NameServiceAloneAndThroughASetLookup)
{
    harness::WriteFile("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\n"
                                      "alice:x:1700:100::/home/alice:/bin/sh\n"
                                      "bob:x:1701:100::/home/bob:/bin/sh\n");
    char name[64];
    EXPECT_TRUE(klog::EventUserName(1700, name, sizeof name));
    EXPECT_STREQ("alice", name);
    EXPECT_FALSE(klog::EventUserName(4242, name, sizeof name));
    EXPECT_STREQ("", name);

    klog::EventUserLookupSet(FakeDatabase);
    EXPECT_TRUE(klog::EventUserName(1700, name, sizeof name));
    EXPECT_STREQ("fromdb", name);
    // Unknown to the lookup: the name service still answers.
    EXPECT_TRUE(klog::EventUserName(1701, name, sizeof name));
    EXPECT_STREQ("bob", name);
    // uid 0 never asks the lookup.
    g_calls = 0;
    EXPECT_TRUE(klog::EventUserName(0, name, sizeof name));
    EXPECT_STREQ("root", name);
    EXPECT_EQ(0, g_calls);
    klog::EventUserLookupSet(nullptr);
}

} // namespace
