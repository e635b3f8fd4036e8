// The event log of a program that links the accounts library, run by the
// user-database build itself: root's events are named without the database,
// so the build's own event program never starts another build.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "harness.h"
#include "kest/user.h"
#include "user_fixture.h"
#include "win_fixture.h"

using namespace userfix;

namespace {

constexpr char kInstalled[] = "/usr/kest/bin/kestlogset1";

// The project-built program at the path the build runs (through the emulator
// on a foreign target).
void InstallKestLogSet1()
{
#ifdef KEST_TEST_EMULATOR
    harness::WriteFile(kInstalled, std::string("#!/bin/sh\nexec ") + KEST_TEST_EMULATOR + " '" +
                                       KESTLOGSET1_PROGRAM + "' \"$@\"\n", 0755);
#else
    harness::WriteFile(kInstalled, harness::ReadFile(KESTLOGSET1_PROGRAM), 0755);
#endif
}

size_t Lines(const std::string &text)
{
    size_t n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

} // namespace

TEST(UserDBBuildEventLog, KestLogSet1RunsOnceWhenTheDomainStepFails)
{
    InstallKestLogSet1();
    WriteFiles();
    winfix::SambaOn();
    winfix::SmbConf({"security=domain", "workgroup=DOM"});
    unlink((winfix::kPrivate + "domain_user").c_str()); // the domain step fails
    for (int i = 0; i < 6; ++i) unlink(Tree(i).c_str());
    unlink("/tmp/kestlogset1.runs");

    KESTUSERDB *db = KESTUserDBOpen();
    ASSERT_NE(nullptr, db);
    KESTUserDBClose(db);
    EXPECT_TRUE(harness::SyslogContains("UserDBDomainBuild() failed!"));
    EXPECT_EQ(1u, Lines(harness::ReadFile("/tmp/kestlogset1.runs")));
    // It ran to the end: the system log holds its event, by root shown as SYSTEM.
    const std::string log = harness::ReadFile("/var/log/kestsys.log");
    EXPECT_NE(std::string::npos, log.find("kestlogset1"));
    EXPECT_NE(std::string::npos, log.find("SYSTEM"));
}
