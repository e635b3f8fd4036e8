// One share's life on two real volumes: created, changed, renamed, moved,
// encrypted, locked and mounted, renamed while locked, decrypted, deleted.
// After every step the store, smb.conf (through testparm), the folders and
// the key files agree on the share's current name and path.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "kest/conf.h"
#include "kest/err.h"
#include "kest/mresult.h"
#include "kest/share.h"
#include "kestshare/share_delete_fault.h"
#include "kestshare/share_set_fault.h"
#include "share_check.h"
#include "share_enc_fakes.h"
#include "share_helpers.h"
#include "share_volume_fixture.h"

using namespace sharetest;

namespace {

struct Want {
    std::string name, path;
    uint32_t status = 0;
    std::string dataAt; // where the tree must be found
};

class ShareScenario : public ::testing::Test {
protected:
    void SetUp() override
    {
        Volumes();
        umask(022);
        WriteAccounts();
        InstallEncFakes();
        harness::WriteFile(SZF_KEST_INFO, "");
        harness::WriteFile(SZF_SMB_CONF, "[global]\n\tworkgroup = WORKGROUP\n");
    }

    int Set(const char *oldName, const Want &w, const char *comment = "", const char *rw = "")
    {
        KESTSHARE t{};
        t.szName = const_cast<char *>(w.name.c_str());
        t.szPath = const_cast<char *>(w.path.c_str());
        t.szComment = const_cast<char *>(comment);
        t.szRWList = const_cast<char *>(rw);
        t.szDenyList = t.szROList = const_cast<char *>("");
        t.fType = KEST_SHARE_FTYPE_RW;
        t.fBrowseable = 1;
        t.status = w.status;
        t.lenEncKey = 32;
        KESTSHARE *p = KESTShareAlloc(&t);
        const int rc = p == nullptr ? -1 : KESTShareSet(oldName, p, nullptr);
        KESTShareFree(p);
        return rc;
    }

    int Enc(int action, const char *name, uint32_t kind = 0)
    {
        KESTSHAREENCCTX c{};
        std::snprintf(c.szName, sizeof c.szName, "%s", name);
        std::snprintf(c.szPassphrase, sizeof c.szPassphrase, "pw");
        c.keyKind = kind;
        c.lenEncKey = 32;
        return KESTShareEncryptionAction(action, &c);
    }

    // The share as it must stand, and the second share beside it.
    void Check(const Want &w, const std::string &step)
    {
        SCOPED_TRACE(step);
        char st[16];
        std::snprintf(st, sizeof st, "%x", w.status);
        EXPECT_EQ(StoredShare(w.name.c_str()), w.name + "|" + w.path + "|" + st);
        EXPECT_EQ(Body(Digest(w.dataAt)), tree_);
        std::string sections = "[" + w.name + "] " + w.path + "\n";
        sections = w.name < "other" ? sections + "[other] /volume1/other\n" : "[other] /volume1/other\n" + sections;
        EXPECT_EQ(TestparmShares(), sections);
        ASSERT_TRUE(WaitChildren());
        for (const char *tmp : {"/volume1/@tmp", "/volume2/@tmp"}) {
            EXPECT_EQ(DirNames(tmp), std::set<std::string>{}) << tmp;
        }
        // Key files name only the current share.
        for (const std::string &key : DirNames(kKeyDir)) {
            EXPECT_EQ(key.substr(0, key.find('@')), w.name) << key;
        }
        // No folder of an earlier name or path is left.
        for (const char *vol : {"/volume1", "/volume2"}) {
            for (const std::string &n : DirNames(vol)) {
                EXPECT_TRUE(n == "lost+found" || n == "@tmp" || n == "other" || n == "@eaDir" ||
                            std::string(vol) + "/" + n == w.path ||
                            std::string(vol) + "/" + n == w.dataAt)
                    << vol << "/" << n;
            }
        }
    }

    static std::string Body(const std::string &digest)
    {
        return digest.empty() ? "" : digest.substr(digest.find('\n') + 1);
    }

    std::string tree_;
};

} // namespace

namespace {

// A failure injected into one step of the scenario.
enum class Fault { None, Store, Dump, RecordDelete, MountTool, UmountTool, Volume };

struct ScenarioCase {
    int step; // 1..9; 0 for none
    Fault fault;
};

std::string CaseName(const ::testing::TestParamInfo<ScenarioCase> &info)
{
    static const char *const kNames[] = {"None", "Store", "Dump", "RecordDelete", "MountTool", "UmountTool", "Volume"};
    return "Step" + std::to_string(info.param.step) + kNames[int(info.param.fault)];
}

} // namespace

class ShareScenarioRun : public ShareScenario, public ::testing::WithParamInterface<ScenarioCase> {
protected:
    void Arm(int step, const std::string &volume)
    {
        if (step != GetParam().step) return;
        switch (GetParam().fault) {
        case Fault::None: break;
        case Fault::Store: kshareset::FaultStoreAt(1); break;
        case Fault::Dump: kshareset::FaultDumpAt(1); break;
        case Fault::RecordDelete: kshdel::FaultRecordDeleteAt(1); break;
        case Fault::MountTool: harness::InstallFake(kMount, {32, "", "", ""}); break;
        case Fault::UmountTool: harness::InstallFake(kUmount, {32, "", "", ""}); break;
        case Fault::Volume: SetImmutable(volume, true); break;
        }
        armedVolume_ = volume;
    }
    void Disarm()
    {
        kshareset::FaultStoreAt(0);
        kshareset::FaultDumpAt(0);
        kshdel::FaultRecordDeleteAt(0);
        harness::InstallFake(kMount, {0, "", "", "/bin/mount --bind \"$1\" \"$2\" || exit 32"});
        harness::InstallFake(kUmount, {0, "", "", kRealUmount + " \"$2\" || exit 32"});
        if (GetParam().fault == Fault::Volume && !armedVolume_.empty()) SetImmutable(armedVolume_, false);
        armedVolume_.clear();
    }
    // After the failed step: one of the two names is stored, its data is
    // where the record points, and smb.conf names it (unless its dump failed).
    void CheckAfterFault(const Want &before, const Want &after)
    {
        ASSERT_TRUE(WaitChildren());
        KESTSHARE *p = nullptr;
        std::string name = after.name;
        if (KESTShareGet(name.c_str(), &p) < 0) {
            KESTShareFree(p);
            p = nullptr;
            name = before.name;
            ASSERT_EQ(KESTShareGet(name.c_str(), &p), 0) << "neither " << after.name << " nor " << before.name;
        }
        const std::string path = p->szPath;
        const uint32_t status = p->status;
        KESTShareFree(p);
        std::string dataAt = path;
        if ((status & 3) == 3) dataAt = path.substr(0, path.rfind('/')) + "/@" + path.substr(path.rfind('/') + 1) + "@";
        EXPECT_EQ(Body(Digest(dataAt)), tree_) << name << " " << path << " " << std::hex << status;
        if (GetParam().fault != Fault::Dump) {
            EXPECT_NE(TestparmShares().find("[" + name + "] " + path + "\n"), std::string::npos) << TestparmShares();
        }
        for (const char *tmp : {"/volume1/@tmp", "/volume2/@tmp"}) {
            EXPECT_EQ(DirNames(tmp), std::set<std::string>{}) << tmp;
        }
    }

    std::string armedVolume_;
};

TEST_P(ShareScenarioRun, EveryStepKeepsRecordSmbConfAndDataTogether)
{
    ASSERT_EQ(Set(nullptr, {"other", "/volume1/other", 0, "/volume1/other"}), 0);
    Want w{"docs", "/volume1/docs", KEST_SHARE_ST_ACL_EDIT, "/volume1/docs"};
    tree_ = "";
    // Each step: its change, the state it leads to, the volume a full-volume fault freezes.
    struct Step {
        Want want;
        std::function<int()> run;
        std::string volume;
    };
    const uint32_t acl = KEST_SHARE_ST_ACL_EDIT, enc = KEST_SHARE_ST_ENCRYPTED;
    std::vector<Step> steps = {
        {w, [&] { return Set(nullptr, {"docs", "/volume1/docs", acl, ""}); }, "/volume1"},
        {w, [&] { return Set("docs", {"docs", "/volume1/docs", acl, ""}, "papers", "alice"); }, "/volume1"},
        {{"Docs2", "/volume1/Docs2", acl, "/volume1/Docs2"},
         [&] { return Set("docs", {"Docs2", "/volume1/Docs2", acl, ""}, "papers", "alice"); }, "/volume1"},
        {{"Docs2", "/volume2/Docs2", acl, "/volume2/Docs2"},
         [&] { return Set("Docs2", {"Docs2", "/volume2/Docs2", acl, ""}, "papers", "alice"); }, "/volume2"},
        {{"Docs2", "/volume2/Docs2", acl | enc, "/volume2/@Docs2@"},
         [&] {
             if (Enc(KEST_SHARE_ENC_KEY_STORE, "Docs2", KEST_SHARE_KEY_PLAIN) != 0) return -1;
             return Set("Docs2", {"Docs2", "/volume2/Docs2", acl | enc, ""}, "papers", "alice");
         },
         "/volume2"},
        {{"Docs2", "/volume2/Docs2", acl | enc, "/volume2/@Docs2@"},
         [&] {
             if (Enc(KEST_SHARE_ENC_LOCK, "Docs2") != 0) return -1;
             return Enc(KEST_SHARE_ENC_MOUNT, "Docs2", KEST_SHARE_KEY_FROM_FILE);
         },
         "/volume2"},
        {{"Docs3", "/volume2/Docs3", acl | enc | 1, "/volume2/@Docs3@"},
         [&] {
             if (Enc(KEST_SHARE_ENC_LOCK, "Docs2") != 0) return -1;
             return Set("Docs2", {"Docs3", "/volume2/Docs3", acl | enc | 1, ""}, "papers", "alice");
         },
         "/volume2"},
        {{"Docs3", "/volume2/Docs3", acl, "/volume2/Docs3"},
         [&] {
             if (Enc(KEST_SHARE_ENC_MOUNT, "Docs3", KEST_SHARE_KEY_FROM_FILE) != 0) return -1;
             return Set("Docs3", {"Docs3", "/volume2/Docs3", acl, ""}, "papers", "alice");
         },
         "/volume2"},
    };
    Want before = w;
    for (size_t i = 0; i < steps.size(); ++i) {
        const int step = int(i) + 1;
        SCOPED_TRACE("step " + std::to_string(step));
        Arm(step, steps[i].volume);
        const int rc = steps[i].run();
        Disarm();
        if (step == 1 && rc == 0 && tree_.empty()) {
            BuildTree("/volume1/docs/tree");
            tree_ = Body(Digest("/volume1/docs"));
        }
        if (step == GetParam().step) {
            if (step == 1 && rc != 0) return; // nothing was created
            CheckAfterFault(before, steps[i].want);
            return;
        }
        ASSERT_EQ(rc, 0) << std::hex << KLIBCErrGet();
        Check(steps[i].want, "after step " + std::to_string(step));
        before = steps[i].want;
    }

    // 9: the share deleted with its data, a second share without.
    BuildTree("/volume1/other/t");
    const std::string other = Digest("/volume1/other");
    KLIBMRESULT *pRes = KLIBCMResultAlloc();
    const char *names[] = {"Docs3"};
    Arm(9, "/volume2");
    const int rc = KESTShareDelete(names, 1, 1, &pRes);
    Disarm();
    if (GetParam().step == 9) {
        KLIBCMResultFree(pRes);
        if (rc != 0) CheckAfterFault(before, before);
        ASSERT_TRUE(WaitChildren());
        EXPECT_EQ(Digest("/volume1/other"), other);
        return;
    }
    ASSERT_EQ(rc, 0);
    const char *kept[] = {"other"};
    ASSERT_EQ(KESTShareDelete(kept, 1, 0, &pRes), 0);
    KLIBCMResultFree(pRes);
    ASSERT_TRUE(WaitChildren());
    EXPECT_EQ(TestparmShares(), "");
    EXPECT_EQ(StoredShare("Docs3"), "");
    EXPECT_EQ(StoredShare("other"), "");
    EXPECT_EQ(Digest("/volume1/other"), other);
    EXPECT_EQ(DirNames("/volume2"), (std::set<std::string>{"@tmp", "lost+found"}));
    EXPECT_EQ(DirNames("/volume2/@tmp"), std::set<std::string>{});
    EXPECT_EQ(DirNames(kKeyDir), std::set<std::string>{});
}

namespace {

std::vector<ScenarioCase> ScenarioCases()
{
    std::vector<ScenarioCase> cases = {{0, Fault::None}};
    for (int step = 2; step <= 8; ++step)
        for (Fault f : {Fault::Store, Fault::Dump, Fault::Volume}) cases.push_back({step, f});
    for (int step : {5, 6, 8}) cases.push_back({step, Fault::MountTool});
    for (int step : {6, 7}) cases.push_back({step, Fault::UmountTool});
    for (Fault f : {Fault::Dump, Fault::RecordDelete, Fault::Volume, Fault::UmountTool}) cases.push_back({9, f});
    return cases;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Points, ShareScenarioRun, ::testing::ValuesIn(ScenarioCases()), CaseName);
