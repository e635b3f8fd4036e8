// Firewall profiles: a built-in service removed from every rule's "SYS:" list.
#include <gtest/gtest.h>

#include <cstdio>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "harness.h"
#include "kill_point.h"
#include "kest/err.h"
#include "kest/firewall.h"
#include "net_fixture.h"

using namespace netfix;

namespace {

const std::string kDir = "/etc/firewall/";

const std::string kProfile =
    "[GLOBAL]\nenable=yes\n"
    "[RULE001]\nports=\"SYS:a,b\"\naction=allow\n"
    "[RULE002]\nports=SYS:a\n"
    "[RULE003]\nports=SYS:a,,b\n"
    "[Rule1]\nports=SYS:a\n"
    "[RULE004]\nports=TCP:80,a\n"
    "[RULE005]\naction=deny\n"
    "[RULE006]\nports=SYS:\n";

}  // namespace

TEST(Firewall, ServiceRemovedFromEveryRule)
{
    struct Row {
        const char *serv;
        std::string after;
    } rows[] = {
        // a goes: b stays alone (the section writer puts the replaced key last), the rule of a alone goes, the empty name vanishes.
        {"a", "[GLOBAL]\nenable=yes\n"
              "[RULE001]\naction=allow\nports=SYS:b\n"
              "[RULE003]\nports=SYS:b\n"
              "[Rule1]\nports=SYS:a\n"
              "[RULE004]\nports=TCP:80,a\n"
              "[RULE005]\naction=deny\n"
              "[RULE006]\nports=SYS:\n"},
        // A service no rule names changes nothing, the adjacent commas included.
        {"c", kProfile},
        // Names compare exactly.
        {"A", kProfile},
    };
    for (const Row &r : rows) {
        harness::WriteFile(kDir + "office", kProfile);
        ResetErr();
        ASSERT_EQ(KESTFirewallServRemoveRec(r.serv), 0) << r.serv;
        EXPECT_EQ(harness::ReadFile(kDir + "office"), r.after) << r.serv;
    }
    EXPECT_TRUE(harness::SyslogContains("failed to strtok [SYS:]"));
}

// A rule section whose header is repeated: readers read the first, and the
// walk handles the name once, but no occurrence keeps the service, each losing
// it from its own list; a later one left without a service goes, and the first
// left without one takes every occurrence with it, so none takes its place.
TEST(Firewall, RepeatedRuleLosesTheServiceEverywhere)
{
    struct Row {
        const char *why;
        std::string before, after;
    } rows[] = {
        {"both keep others", "[RULE001]\nports=SYS:a,b\n[RULE001]\nports=SYS:a,c\n",
         "[RULE001]\nports=SYS:b\n[RULE001]\nports=SYS:c\n"},
        {"the later one emptied", "[RULE001]\nports=SYS:a,b\n[GLOBAL]\nx=1\n[RULE001]\nports=SYS:a\n",
         "[RULE001]\nports=SYS:b\n[GLOBAL]\nx=1\n"},
        {"the first one emptied", "[RULE001]\nports=SYS:a\n[RULE002]\nports=SYS:a,b\n[RULE001]\nports=SYS:b,a\n",
         "[RULE002]\nports=SYS:b\n"},
        {"only a later one names it", "[RULE001]\nports=SYS:b\n[RULE001]\nports=SYS:a,c\n",
         "[RULE001]\nports=SYS:b\n[RULE001]\nports=SYS:c\n"},
        {"three", "[RULE001]\nports=SYS:a,b\n[RULE001]\nports=SYS:c\n[RULE001]\nports=SYS:a\n[RULE001]\nports=SYS:d,a\n",
         "[RULE001]\nports=SYS:b\n[RULE001]\nports=SYS:c\n[RULE001]\nports=SYS:d\n"},
        {"its own keys and comments stay", "[RULE001]\nports=SYS:b\n[RULE001]\n;kept\nports=SYS:a,c\n",
         "[RULE001]\nports=SYS:b\n[RULE001]\nports=SYS:c\n;kept\n"},
        {"no rule", "[GLOBAL]\nports=SYS:a,b\n[GLOBAL]\nports=SYS:a\n", "[GLOBAL]\nports=SYS:a,b\n[GLOBAL]\nports=SYS:a\n"},
        {"not named", "[RULE001]\nports=SYS:b\n[RULE001]\nports=SYS:c\n", "[RULE001]\nports=SYS:b\n[RULE001]\nports=SYS:c\n"},
    };
    for (const Row &r : rows) {
        harness::WriteFile(kDir + "office", r.before);
        ResetErr();
        ASSERT_EQ(KESTFirewallServRemoveRec("a"), 0) << r.why;
        EXPECT_EQ(harness::ReadFile(kDir + "office"), r.after) << r.why;
    }
}

TEST(Firewall, WalkGoesOnPastBadProfiles)
{
    const std::string rule = "[RULE001]\nports=SYS:a,b\n";
    const std::string ruled = "[RULE001]\nports=SYS:b\n";
    // An empty profile before a matching one: logged, and the later ones change.
    harness::WriteFile(kDir + "1_empty", "");
    harness::WriteFile(kDir + "2_home", rule);
    ASSERT_EQ(mkdir((kDir + "3_folder").c_str(), 0755), 0);
    harness::WriteFile(kDir + "3_folder/inner", rule);
    ASSERT_EQ(KESTFirewallServRemoveRec("a"), 0);
    EXPECT_EQ(harness::ReadFile(kDir + "2_home"), ruled);
    EXPECT_EQ(harness::ReadFile(kDir + "3_folder/inner"), rule);
    EXPECT_TRUE(harness::SyslogContains("No sections in firewall configure file!"));
    // A dangling link: the others still change, the result is -1.
    ASSERT_EQ(symlink("/nowhere", (kDir + "0_link").c_str()), 0);
    harness::WriteFile(kDir + "2_home", rule);
    harness::WriteFile(kDir + "4_work", rule);
    EXPECT_EQ(KESTFirewallServRemoveRec("a"), -1);
    EXPECT_EQ(harness::ReadFile(kDir + "2_home"), ruled);
    EXPECT_EQ(harness::ReadFile(kDir + "4_work"), ruled);
}

// A walk killed at each of its file writes: the next one finishes the work,
// answers 0, and no temporary file of a rewrite is taken for a profile.
TEST(Firewall, KilledWalkIsFinishedByTheNext)
{
    const std::string rule = "[RULE001]\nports=SYS:a,b\n";
    // A repeated rule takes several rewrites of its file.
    const std::string dup = "[RULE001]\nports=SYS:a,b\n[RULE001]\nports=SYS:a,c\n[RULE001]\nports=SYS:a\n";
    long points = 0, failedNext = 0;
    for (long n = 1;; ++n) {
        harness::WriteFile(kDir + "dup", dup);
        harness::WriteFile(kDir + "home", rule);
        harness::WriteFile(kDir + "work", rule);
        bool finished = false;
        const long reached = harness::RunKilledAt([] { return KESTFirewallServRemoveRec("a") == 0 ? 0 : 1; }, n, &finished);
        if (reached < 0) GTEST_SKIP() << "no tracing here";
        if (reached < n) break;
        ++points;
        const int next = KESTFirewallServRemoveRec("a");
        failedNext += next != 0;
        EXPECT_EQ(next, 0) << "killed at write " << n;
        EXPECT_EQ(harness::ReadFile(kDir + "home"), "[RULE001]\nports=SYS:b\n");
        EXPECT_EQ(harness::ReadFile(kDir + "work"), "[RULE001]\nports=SYS:b\n");
        EXPECT_EQ(harness::ReadFile(kDir + "dup"), "[RULE001]\nports=SYS:b\n[RULE001]\nports=SYS:c\n");
        DIR *d = opendir(kDir.c_str());
        ASSERT_NE(d, nullptr);
        while (const dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            EXPECT_TRUE(name == "." || name == ".." || name == "dup" || name == "home" || name == "work") << name;
        }
        closedir(d);
    }
    EXPECT_GT(points, 1);
    std::printf("firewall walk: %ld kill points, %ld next runs answered -1\n", points, failedNext);
}

TEST(Firewall, EmptyOrMissingFolder)
{
    ResetErr();
    EXPECT_EQ(KESTFirewallServRemoveRec("a"), -1);  // no folder
    ASSERT_EQ(mkdir(kDir.c_str(), 0755), 0);
    EXPECT_EQ(KESTFirewallServRemoveRec("a"), -1);  // nothing in it
    ResetErr();
    EXPECT_EQ(KESTFirewallServRemoveRec(nullptr), -1);
    EXPECT_EQ(KLIBCErrGet(), ERR_BAD_PARAMETERS);
}
