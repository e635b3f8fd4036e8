// Every row of both tables on an old unit whose /etc and /usr/kest/etc are
// full: whatever fails, no log line gives a password or a password hash away.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "backup_unit.h"
#include "full_fs.h"
#include "harness.h"
#include "kest/updt.h"
#include "old_unit.h"
#include "step_twice.h"

namespace {

// n upper-case hex digits drawn from the seed.
std::string Hex(uint32_t seed, size_t n)
{
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        out += "0123456789ABCDEF"[(seed >> 16) & 15];
    }
    return out;
}

// The old unit with 700 more users, each with hashes of his own: the SMB
// password file outgrows the rewrite's 64 KiB buffer, so its copy fails on
// the way.
std::vector<std::string> FullUnit()
{
    oldunit::MakeOldUnit();
    bkpunit::MakeEth0();
    std::vector<std::string> secrets = bkpunit::Secrets();
    for (const char *s : {"$1$12345678$yyyyyyyyyyyyyyyyyyyyyy", "oldchapsecret"})
        secrets.emplace_back(s);
    secrets.push_back(std::string(32, 'X'));
    const char kSmb[] = "/usr/kest/etc/private/smbpasswd";
    std::string smb = harness::ReadFile(kSmb) + "daemon:2:" + Hex(7, 32) + ":" + Hex(8, 32) + ":[U          ]:LCT-1:\n";
    std::string passwd = harness::ReadFile("/etc/passwd"), shadow = harness::ReadFile("/etc/shadow");
    for (uint32_t i = 0; i < 700; ++i) {
        const std::string name = "user" + std::to_string(i), lm = Hex(2 * i + 11, 32), nt = Hex(2 * i + 12, 32);
        const std::string md5 = "$1$" + Hex(i + 5000, 8) + "$" + Hex(i + 7000, 22);
        smb += name + ":" + std::to_string(2000 + i) + ":" + lm + ":" + nt + ":[U          ]:LCT-5F000000:\n";
        passwd += name + ":x:" + std::to_string(2000 + i) + ":100::/home/" + name + ":/bin/sh\n";
        shadow += name + ":" + md5 + ":10933:0:99999:7:::\n";
        secrets.insert(secrets.end(), {lm, nt, md5});
    }
    harness::WriteFile(kSmb, smb, 0600);
    harness::WriteFile("/etc/passwd", passwd, 0644);
    harness::WriteFile("/etc/shadow", shadow, 0600);
    return secrets;
}

} // namespace

TEST(FullEtc, NoSecretInTheLogOfAnyRow)
{
    const std::vector<std::string> secrets = FullUnit();
    ASSERT_TRUE(fullfs::MakeFull("/etc"));
    ASSERT_TRUE(fullfs::MakeFull("/usr/kest/etc"));
    const char kVersion[] = "/run/fulletc.VERSION";
    harness::WriteFile(kVersion, "buildnumber=\"1\"\n");
    std::vector<UPDTSTEP> mainRows = steptwice::detail::Copy(0, {}), migrateRows = steptwice::detail::Copy(1, {});
    const size_t logFrom = harness::SyslogLines().size();
    std::vector<steptwice::Ran> ran;
    steptwice::detail::gRecord = &ran;
    // The installation's pass, then the boot events.
    for (const char *event : {"all", "before_network_start", "before_space_assemble", "before_holvid_start",
                              "before_service_start"})
        DoConfigUpgradeIn(kVersion, event, 1, mainRows.data(), migrateRows.data());
    steptwice::detail::gRecord = nullptr;

    std::set<std::string> names;
    for (const auto &r : ran)
        names.insert(r.name);
    for (const char *const *table : {gStepNames, gMigrateStepNames})
        for (int i = 0; table[i] != nullptr; ++i)
            EXPECT_TRUE(names.count(table[i])) << table[i] << " never ran";
    EXPECT_EQ("", steptwice::detail::Leaks(logFrom, secrets));
    // The SMB password file's copy failed on the way, as it was meant to.
    EXPECT_TRUE(harness::SyslogContains("fputs failed"));
}
