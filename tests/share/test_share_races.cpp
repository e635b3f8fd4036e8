// Two callers changing one share at once: each setter of one field or bit is
// held by a share_set plug-in right after its own read while another caller
// stores its change; the later store must keep the other caller's change.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "harness.h"
#include "kest/err.h"
#include "kest/share.h"
#include "share_set_helpers.h"

using namespace sharetest;

namespace {

const char kHold[] = "/tmp/hold", kHeld[] = "/tmp/held", kGo[] = "/tmp/go";

// A share_set plug-in whose first PRE phase (the one that takes kHold) waits
// for kGo; every later one runs straight through.
void HoldingPlugin()
{
    harness::WriteFile("/usr/libexec/share_set/rec",
                       "#!/bin/sh\nif [ \"$1\" = --sdk-mod-ver ]; then echo 2.0; exit 0; fi\n"
                       "if [ \"$1\" = --pre ] && mv /tmp/hold /tmp/held 2>/dev/null; then\n"
                       "  while [ ! -e /tmp/go ]; do sleep 0.02; done\nfi\n",
                       0755);
    harness::WriteFile(kHold, "");
    unlink(kHeld);
    unlink(kGo);
}

// The share's folders, keys and records gone, smb.conf back to [global].
void Fresh(const char *name)
{
    const std::string folder = std::string("/volume1/") + name;
    while (umount2(folder.c_str(), MNT_DETACH) == 0) {
    }
    system(("rm -rf " + folder + " /volume1/@" + name + "@ /usr/kest/etc/.encrypt").c_str());
    unlink(SZF_SHARE_DB);
    harness::WriteFile(SZF_SMB_CONF, "[global]\n\tworkgroup = WORKGROUP\n");
}

// Runs first in a child until the plug-in holds it, then second here, then
// lets the child finish. The child's result.
int Race(const std::function<int()> &first, const std::function<int()> &second)
{
    HoldingPlugin();
    const pid_t pid = fork();
    if (pid == 0) _exit(first() == 0 ? 0 : 1);
    for (int i = 0; i < 1000 && !harness::Exists(kHeld); ++i) usleep(10000);
    EXPECT_TRUE(harness::Exists(kHeld)) << "the first caller never reached its store";
    EXPECT_EQ(second(), 0) << std::hex << KLIBCErrGet();
    harness::WriteFile(kGo, "");
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// The stored record's deny list replaced, everything else as stored.
int DenyBob(const char *name)
{
    KESTSHARE *p = nullptr;
    if (KESTShareGet(name, &p) != 0) return -1;
    KESTSHARE t = *p;
    t.szDenyList = const_cast<char *>("bob");
    const int rc = KESTShareSet(name, &t, nullptr);
    KESTShareFree(p);
    return rc;
}

std::string Deny(const char *name)
{
    KESTSHARE *p = nullptr;
    std::string out = KESTShareGet(name, &p) == 0 ? p->szDenyList : "?";
    KESTShareFree(p);
    return out;
}

unsigned Status(const char *name)
{
    KESTSHARE *p = nullptr;
    const unsigned st = KESTShareGet(name, &p) == 0 ? p->status : ~0u;
    KESTShareFree(p);
    return st;
}

int EncAction(int action)
{
    KESTSHAREENCCTX c{};
    std::snprintf(c.szName, sizeof c.szName, "sec");
    std::snprintf(c.szPassphrase, sizeof c.szPassphrase, "pw");
    c.keyKind = KEST_SHARE_KEY_CRYPT; // as the encryption stored it again
    c.lenEncKey = 32;
    return KESTShareEncryptionAction(action, &c);
}

// "sec" with data, mounted (status 2), or locked (3) when locked.
void EncryptedShare(bool locked)
{
    ASSERT_EQ(Create("sec", "/volume1/sec"), 0);
    harness::WriteFile("/volume1/sec/data", "secret");
    StoreKey("sec");
    ASSERT_EQ(Change("sec", "sec", "/volume1/sec", KEST_SHARE_ST_ENCRYPTED), 0) << std::hex << KLIBCErrGet();
    if (locked) {
        ASSERT_EQ(EncAction(KEST_SHARE_ENC_LOCK), 0);
    }
}

} // namespace

// The recycle-bin setters against a deny entry and an encryption stored
// meanwhile: both changes hold, in the store and in smb.conf.
TEST(ShareRace, RecycleSettersKeepAChangeStoredMeanwhile)
{
    const struct {
        const char *why;
        std::function<int()> setter;
        unsigned bit;
    } setters[] = {
        {"recycle bin on", [] { return KESTShareRecycleStatusSet("pub", 1); }, KEST_SHARE_ST_RECYCLE},
        {"recycle bin for administrators", [] { return KESTShareRecycleAdminOnlySet("pub", 1); },
         KEST_SHARE_ST_RECYCLE_ADMIN},
    };
    Writer();
    WriteAccounts();
    InstallEncFakes(); // once: its umount keeps a copy of the real one
    for (const auto &s : setters) {
        SCOPED_TRACE(s.why);
        {
            SCOPED_TRACE("a deny entry added meanwhile");
            Fresh("pub");
            ASSERT_EQ(Create("pub", "/volume1/pub"), 0);
            EXPECT_EQ(Race(s.setter, [] { return DenyBob("pub"); }), 0);
            EXPECT_EQ(Deny("pub"), "bob");
            EXPECT_EQ(Status("pub") & s.bit, s.bit);
            EXPECT_NE(harness::ReadFile(SZF_SMB_CONF).find("bob"), std::string::npos);
        }
        {
            SCOPED_TRACE("the share encrypted meanwhile");
            harness::WriteFile("/volume1/pub/data", "secret");
            StoreKey("pub");
            EXPECT_EQ(Race([&] { return s.setter() == 0 && KESTShareRecycleStatusSet("pub", 0) == 0 ? 0 : -1; },
                           [] { return Change("pub", "pub", "/volume1/pub", KEST_SHARE_ST_ENCRYPTED); }),
                      0);
            EXPECT_EQ(Status("pub") & 3, unsigned(KEST_SHARE_ST_ENCRYPTED));
            EXPECT_TRUE(Mounted("/volume1/pub"));
            EXPECT_EQ(harness::ReadFile("/volume1/@pub@/data"), "secret"); // still below the mount
            EXPECT_TRUE(harness::Exists("/usr/kest/etc/.encrypt/pub"));
        }
    }
}

// Lock and mount by name store their bit on the record as it stands: a deny
// entry or a recycle-bin switch stored meanwhile stays.
TEST(ShareRace, LockAndMountKeepAChangeStoredMeanwhile)
{
    const struct {
        const char *why;
        bool locked;  // the state before
        int action;
        bool deny;    // the other change: a deny entry, else the recycle bin on
    } rows[] = {
        {"lock, deny entry", false, KEST_SHARE_ENC_LOCK, true},
        {"lock, recycle bin", false, KEST_SHARE_ENC_LOCK, false},
        {"mount, deny entry", true, KEST_SHARE_ENC_MOUNT, true},
        {"mount, recycle bin", true, KEST_SHARE_ENC_MOUNT, false},
    };
    Writer();
    WriteAccounts();
    InstallEncFakes(); // once: its umount keeps a copy of the real one
    for (const auto &r : rows) {
        SCOPED_TRACE(r.why);
        Fresh("sec");
        EncryptedShare(r.locked);
        const int action = r.action;
        EXPECT_EQ(Race([action] { return EncAction(action); },
                       [&r] { return r.deny ? DenyBob("sec") : KESTShareRecycleStatusSet("sec", 1); }),
                  0);
        const unsigned st = Status("sec");
        EXPECT_EQ(st & 3, r.locked ? 2u : 3u) << std::hex << st;
        EXPECT_EQ(Mounted("/volume1/sec"), r.locked);
        if (r.deny) {
            EXPECT_EQ(Deny("sec"), "bob");
        } else {
            EXPECT_EQ(st & KEST_SHARE_ST_RECYCLE, unsigned(KEST_SHARE_ST_RECYCLE));
        }
        EXPECT_EQ(harness::ReadFile("/volume1/@sec@/data"), "secret");
    }
}
