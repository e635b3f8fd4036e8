// One share's life on two real volumes: created indexed, changed, renamed,
// moved, encrypted, locked and mounted, renamed while locked, decrypted,
// deleted. After every step the store (also as db_dump185 reads it),
// smb.conf (through testparm), the folders, the key files, the NFS files,
// the keys of kestinfo.conf, the service links, the share map and the index
// database agree on the share's current name and path. Each further run
// fails one point of one step; the same checks follow it.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "kest/conf.h"
#include "kest/err.h"
#include "kest/file.h"
#include "kest/mresult.h"
#include "kest/nfs.h"
#include "kest/share.h"
#include "kestshare/share_set_fault.h"
#include "share_check.h"
#include "share_enc_fakes.h"
#include "share_helpers.h"
#include "share_set_helpers.h"
#include "share_volume_fixture.h"

using namespace sharetest;

namespace {

const char kSqlite[] = "/usr/kest/bin/sqlite3";
const char kKestmount[] = "/usr/kest/bin/kestmount";
const char kCalls[] = "/tmp/scenario.calls";
const char kWebPath[] = "/volume1/web";
constexpr uint32_t kAcl = KEST_SHARE_ST_ACL_EDIT, kIdx = KEST_SHARE_ST_FILEINDEX, kEnc = KEST_SHARE_ST_ENCRYPTED;

struct Want {
    std::string name, path;
    uint32_t status = 0;
    std::string dataAt; // where the tree must be found
};

// The outside tools of the scenario, each with what it does when it works.
struct Tool {
    const char *id;
    std::string path, script;
};

const std::vector<Tool> &Tools()
{
    static const std::vector<Tool> tools = {
        {"wrap", kWrap, kWrapBody},
        {"unwrap", kUnwrap, kUnwrapBody},
        {"rewrap", kRewrap, kRewrapBody},
        {"mountecryptfs", kMount, "/bin/mount --bind \"$1\" \"$2\" || exit 32"},
        {"umount", kUmount, kRealUmount + " \"$2\" || exit 32"},
        {"keyctl", kKeyctl, ""},
        {"kestacltool", kAclTool, ""},
        {"sqlite3", kSqlite, "echo made >> \"$1\""},
        {"kestmount", kKestmount, ""},
        {"avahi", harness::RcScriptPath("S99avahi.sh"), ""},
    };
    return tools;
}

const Tool &ToolOf(const std::string &id)
{
    for (const Tool &t : Tools())
        if (id == t.id) return t;
    throw std::runtime_error("no tool " + id);
}

// The tool as it works; with `nth` its nth call of the step fails (every
// call for 0), the others work.
void InstallTool(const Tool &t, int nth = -1)
{
    if (nth < 0) {
        harness::InstallFake(t.path, {0, "", "", t.script});
        return;
    }
    unlink(kCalls);
    const std::string fail = "n=$(cat " + std::string(kCalls) + " 2>/dev/null || echo 0); n=$((n + 1)); echo $n > " +
                             kCalls + "\nif [ " + std::to_string(nth) + " -eq 0 ] || [ $n -eq " +
                             std::to_string(nth) + " ]; then exit 9; fi\n";
    harness::InstallFake(t.path, {0, "", "", fail + t.script});
}

// The lines of a text, in no order.
std::set<std::string> Lines(const std::string &text)
{
    std::set<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        lines.insert(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

// Paths of the rules of an exports file.
std::set<std::string> ExportPaths(const char *file)
{
    std::set<std::string> paths;
    for (const std::string &line : Lines(harness::ReadFile(file)))
        if (!line.empty() && line[0] == '/') paths.insert(line.substr(0, line.find_first_of(" \t")));
    return paths;
}

std::string InfoKey(const char *key)
{
    char value[512] = "";
    return KLIBCFileGetKeyValue(SZF_KEST_INFO, key, value, sizeof value, 0) > 0 ? value : "";
}

// Section names of the share map.
std::set<std::string> MapSections()
{
    std::set<std::string> names;
    const std::string text = harness::ReadFile(SZF_SHARE_MAP);
    size_t pos = 0;
    while ((pos = text.find('[', pos)) != std::string::npos) {
        const size_t end = text.find(']', pos);
        if ((pos == 0 || text[pos - 1] == '\n') && end != std::string::npos) names.insert(text.substr(pos + 1, end - pos - 1));
        pos = end == std::string::npos ? text.size() : end;
    }
    return names;
}

// "name -> target" of every link below /var/services.
std::set<std::string> ServiceLinks()
{
    std::set<std::string> links;
    for (const std::string &n : DirNames("/var/services")) {
        char target[512];
        const ssize_t len = readlink(("/var/services/" + n).c_str(), target, sizeof target - 1);
        links.insert(n + " -> " + (len > 0 ? std::string(target, size_t(len)) : std::string("?")));
    }
    return links;
}

// What is left in a volume's @tmp: its entries, and those of its @eaDir
// (which itself may stay, empty).
std::set<std::string> TmpLeft(const std::string &vol)
{
    std::set<std::string> left;
    for (const std::string &n : DirNames(vol + "/@tmp"))
        if (n != "@eaDir") left.insert(n);
    for (const std::string &n : DirNames(vol + "/@tmp/@eaDir")) left.insert("@eaDir/" + n);
    return left;
}

// Leaves the volume about `left` bytes, also for root (whom the reserved
// blocks serve too): filled up to the last block, then `left` given back.
void FillVolumeForRoot(const std::string &vol, unsigned long long left)
{
    struct statvfs sv;
    ASSERT_EQ(statvfs(vol.c_str(), &sv), 0);
    const unsigned long long free = (unsigned long long)sv.f_bfree * sv.f_frsize;
    const int fd = open((vol + "/filler").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    if (free > (2u << 20)) {
        ASSERT_EQ(posix_fallocate(fd, 0, off_t(free - (1u << 20))), 0);
        ASSERT_EQ(lseek(fd, 0, SEEK_END), off_t(free - (1u << 20)));
    }
    const std::string block(4096, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    const off_t size = lseek(fd, 0, SEEK_END);
    ASSERT_GT(size, off_t(left));
    ASSERT_EQ(ftruncate(fd, size - off_t(left)), 0);
    close(fd);
}


// A failure injected into one step of the scenario.
enum class Fault { None, Store, Dump, RecordDelete, Volume, Full, Tool };

struct ScenarioCase {
    int step; // 1..9; 0 for none
    Fault fault;
    const char *tool = nullptr; // Fault::Tool: its id
    int nth = 0;                // Fault::Tool: the failing call (0: every one)
};

std::string CaseText(const ScenarioCase &c)
{
    static const char *const kNames[] = {"None", "Store", "Dump", "RecordDelete", "Volume", "FullVolume", ""};
    std::string name = "Step" + std::to_string(c.step) + kNames[int(c.fault)];
    if (c.fault == Fault::Tool) name += std::string("_") + c.tool + (c.nth > 0 ? "_call" + std::to_string(c.nth) : "");
    return name;
}

std::string CaseName(const ::testing::TestParamInfo<ScenarioCase> &info) { return CaseText(info.param); }

void PrintTo(const ScenarioCase &c, std::ostream *os) { *os << CaseText(c); }

class ShareScenarioRun : public ::testing::TestWithParam<ScenarioCase> {
protected:
    void SetUp() override
    {
        MapAndIndex("supportNFS=\"yes\"\nsupportweb=\"yes\"\n");
        WriteAccounts();
        InstallEncFakes();
        harness::InstallFake(kKestmount);
        InstallTool(ToolOf("avahi"));
#ifdef EXPORTENT_LIB
        harness::WriteFile(KPLAT_EXPORTENT_LIB, harness::ReadFile(EXPORTENT_LIB), 0755);
#endif
    }

    void TearDown() override
    {
        // What the library logged tells a failed run's story.
        if (HasFailure())
            for (const std::string &line : harness::SyslogLines()) std::fprintf(stderr, "log: %s\n", line.c_str());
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

    // The second share, a service's, with its link.
    void WebShare()
    {
        ASSERT_EQ(Set(nullptr, {"web", kWebPath, 0, ""}), 0);
        MakeDir("/var/services");
        ASSERT_EQ(symlink(kWebPath, "/var/services/web"), 0);
        web_ = StoredShare("web");
        ASSERT_EQ(web_, "web|/volume1/web|10");
    }

    // The new share gets its tree, an NFS rule, the FTP root, Time Machine
    // and the default share, as a user would set them.
    void Populate()
    {
        BuildTree("/volume1/docs/tree");
        tree_ = Body(Digest("/volume1/docs"));
        const std::string rules = "/volume1/docs\t*(rw,no_root_squash)\n/volume1/web\t*(ro)\n";
        harness::WriteFile(SZF_EXPORTS, rules);
        harness::WriteFile(SZF_EXPORTS_MAP, rules);
        harness::WriteFile(SZF_KEST_INFO, "ftpanonymousroot=\"docs\"\nftpanonymouschroot=\"yes\"\n"
                                          "time_machine_share=\"docs\"\ntime_machine_share_map=\"docs\"\n"
                                          "defshare=\"docs\"\n");
    }

    // Everything outside the store that names the share names it as `name` at `path`.
    void CheckNames(const std::string &name, const std::string &path, uint32_t status, bool confStale)
    {
        for (const char *file : {SZF_EXPORTS, SZF_EXPORTS_MAP}) {
            EXPECT_EQ(ExportPaths(file), (std::set<std::string>{path, kWebPath})) << file;
        }
        for (const char *key : {"ftpanonymousroot", "time_machine_share", "time_machine_share_map", "defshare"}) {
            EXPECT_EQ(InfoKey(key), name) << key;
        }
        EXPECT_EQ(InfoKey("ftpanonymouschroot"), "yes");
        EXPECT_EQ(ServiceLinks(), std::set<std::string>{"web -> /volume1/web"});
        // The map is written from smb.conf: it lags with it.
        if (!confStale) {
            EXPECT_EQ(MapSections(), (std::set<std::string>{name, "web"}));
            EXPECT_EQ(MapSection(name.c_str()), path + "|" + name);
        }
        for (const std::string &key : DirNames(kKeyDir)) {
            EXPECT_EQ(key.substr(0, key.find('@')), name) << key;
        }
        // The index database lies in the @eaDir entry of the current folder only.
        const std::string vol = path.substr(0, path.find('/', 1));
        char db[4096] = "";
        ASSERT_GT(KESTShareFindexDbPathGet(name.c_str(), db, sizeof db), 0);
        EXPECT_EQ(db, vol + "/@eaDir/" + name + "/KEST@.fileindexdb");
        if ((status & kIdx) && !noIndexDb_) {
            EXPECT_TRUE(harness::Exists(db)) << db;
        }
        for (const char *v : {"/volume1", "/volume2"}) {
            for (const std::string &n : DirNames(std::string(v) + "/@eaDir")) {
                EXPECT_TRUE((v == vol && n == name) || (v == std::string("/volume1") && n == "web"))
                    << v << "/@eaDir/" << n;
            }
        }
    }

    // The share as it must stand, and the second share beside it.
    void Check(const Want &w, bool confStale = false)
    {
        char st[16];
        std::snprintf(st, sizeof st, "%x", w.status);
        const std::string stored = w.name + "|" + w.path + "|" + st;
        EXPECT_EQ(StoredShare(w.name.c_str()), stored);
        EXPECT_EQ(Lines(DumpedShares()), (std::set<std::string>{stored, web_}));
        EXPECT_EQ(Body(Digest(w.dataAt)), tree_) << w.dataAt;
        EXPECT_EQ(Mounted(w.path), (w.status & 3) == kEnc);
        if (!confStale) {
            EXPECT_EQ(Lines(TestparmShares()), (std::set<std::string>{"[" + w.name + "] " + w.path, "[web] /volume1/web"}));
        }
        ASSERT_TRUE(WaitChildren());
        for (const char *vol : {"/volume1", "/volume2"}) {
            EXPECT_EQ(TmpLeft(vol), std::set<std::string>{}) << vol;
        }
        CheckNames(w.name, w.path, w.status, confStale);
        // No folder of an earlier name or path is left.
        for (const char *vol : {"/volume1", "/volume2"}) {
            for (const std::string &n : DirNames(vol)) {
                EXPECT_TRUE(n == "lost+found" || n == "@tmp" || n == "web" || n == "@eaDir" ||
                            std::string(vol) + "/" + n == w.path || std::string(vol) + "/" + n == w.dataAt)
                    << vol << "/" << n;
            }
        }
    }

    // After a failed step: one of the two names is stored, and everything
    // agrees with the record as it stands (smb.conf and the map may lag a
    // failed dump).
    void CheckAfterFault(const Want &before, const Want &after)
    {
        SCOPED_TRACE("after the failed step");
        ASSERT_TRUE(WaitChildren());
        KESTSHARE *p = nullptr;
        std::string name = after.name;
        if (KESTShareGet(name.c_str(), &p) < 0) {
            KESTShareFree(p);
            p = nullptr;
            name = before.name;
            ASSERT_EQ(KESTShareGet(name.c_str(), &p), 0) << "neither " << after.name << " nor " << before.name;
        }
        Want now{p->szName, p->szPath, p->status, p->szPath};
        if (now.status & kEnc) now.dataAt = LowerOf(p->szName, p);
        KESTShareFree(p);
        Check(now, GetParam().fault == Fault::Dump);
    }

    void Arm(int step, const std::string &volume)
    {
        const ScenarioCase &c = GetParam();
        if (step != c.step) return;
        switch (c.fault) {
        case Fault::None: break;
        case Fault::Store: kshareset::FaultStoreAt(1); break;
        case Fault::Dump: kshareset::FaultDumpAt(1); break;
        case Fault::RecordDelete: kshareset::FaultDeleteAt(1); break;
        case Fault::Volume: SetImmutable(volume, true); break;
        case Fault::Full: FillVolumeForRoot(volume, 16 * 1024); break;
        case Fault::Tool:
            InstallTool(ToolOf(c.tool), c.nth);
            noIndexDb_ = std::string(c.tool) == "sqlite3";
            if (std::string(c.tool) == "kestmount") {
                // An image is mounted inside the share; it cannot be unmounted.
                harness::WriteFile("/tmp/mounts.fixture", harness::ReadFile("/proc/self/mounts") +
                                                              "/dev/loop9 /volume2/Docs3/tree iso9660 ro 0 0\n");
                harness::MountOver("/tmp/mounts.fixture", "/proc/mounts");
            }
            break;
        }
        armedVolume_ = volume;
    }

    void Disarm(int step)
    {
        const ScenarioCase &c = GetParam();
        if (step != c.step) return;
        kshareset::FaultStoreAt(0);
        kshareset::FaultDumpAt(0);
        kshareset::FaultDeleteAt(0);
        if (c.fault == Fault::Volume) SetImmutable(armedVolume_, false);
        if (c.fault == Fault::Full) unlink((armedVolume_ + "/filler").c_str());
        if (c.fault == Fault::Tool) {
            // A point only counts when the step reached it.
            EXPECT_GE(harness::FakeCalls(ToolOf(c.tool).path).size(), size_t(c.nth > 0 ? c.nth : 1)) << c.tool;
            InstallTool(ToolOf(c.tool));
        }
    }

    std::string tree_, web_, armedVolume_;
    bool noIndexDb_ = false;
};

} // namespace

TEST_P(ShareScenarioRun, EveryStepKeepsRecordSmbConfAndDataTogether)
{
    const ScenarioCase &c = GetParam();
    WebShare();
    const uint32_t base = kAcl | kIdx;
    // Each step: its change, the state it leads to, the volume a volume fault hits.
    struct Step {
        Want want;
        std::function<int()> run;
        std::string volume;
    };
    std::vector<Step> steps = {
        {{"docs", "/volume1/docs", base, "/volume1/docs"},
         [&] { return Set(nullptr, {"docs", "/volume1/docs", base, ""}); }, "/volume1"},
        {{"docs", "/volume1/docs", base, "/volume1/docs"},
         [&] { return Set("docs", {"docs", "/volume1/docs", base, ""}, "papers", "alice"); }, "/volume1"},
        {{"Docs2", "/volume1/Docs2", base, "/volume1/Docs2"},
         [&] { return Set("docs", {"Docs2", "/volume1/Docs2", base, ""}, "papers", "alice"); }, "/volume1"},
        {{"Docs2", "/volume2/Docs2", base, "/volume2/Docs2"},
         [&] { return Set("Docs2", {"Docs2", "/volume2/Docs2", base, ""}, "papers", "alice"); }, "/volume2"},
        {{"Docs2", "/volume2/Docs2", base | kEnc, "/volume2/@Docs2@"},
         [&] {
             if (Enc(KEST_SHARE_ENC_KEY_STORE, "Docs2", KEST_SHARE_KEY_PLAIN) != 0) return -1;
             return Set("Docs2", {"Docs2", "/volume2/Docs2", base | kEnc, ""}, "papers", "alice");
         },
         "/volume2"},
        {{"Docs2", "/volume2/Docs2", base | kEnc, "/volume2/@Docs2@"},
         [&] {
             if (Enc(KEST_SHARE_ENC_LOCK, "Docs2") != 0) return -1;
             return Enc(KEST_SHARE_ENC_MOUNT, "Docs2", KEST_SHARE_KEY_FROM_FILE);
         },
         "/volume2"},
        {{"Docs3", "/volume2/Docs3", base | kEnc | 1, "/volume2/@Docs3@"},
         [&] {
             if (Enc(KEST_SHARE_ENC_LOCK, "Docs2") != 0) return -1;
             return Set("Docs2", {"Docs3", "/volume2/Docs3", base | kEnc | 1, ""}, "papers", "alice");
         },
         "/volume2"},
        {{"Docs3", "/volume2/Docs3", base, "/volume2/Docs3"},
         [&] {
             if (Enc(KEST_SHARE_ENC_MOUNT, "Docs3", KEST_SHARE_KEY_FROM_FILE) != 0) return -1;
             return Set("Docs3", {"Docs3", "/volume2/Docs3", base, ""}, "papers", "alice");
         },
         "/volume2"},
    };
    Want before = steps[0].want;
    for (size_t i = 0; i < steps.size(); ++i) {
        const int step = int(i) + 1;
        SCOPED_TRACE("step " + std::to_string(step));
        Arm(step, steps[i].volume);
        const int rc = steps[i].run();
        Disarm(step);
        if (step == 1 && rc != 0) {
            // Nothing of the share is there.
            ASSERT_EQ(step, c.step) << std::hex << KLIBCErrGet();
            EXPECT_EQ(StoredShare("docs"), "");
            EXPECT_EQ(Lines(DumpedShares()), std::set<std::string>{web_});
            EXPECT_EQ(TestparmShares(), "[web] /volume1/web\n");
            EXPECT_FALSE(harness::Exists("/volume1/docs"));
            EXPECT_FALSE(harness::Exists("/volume1/@eaDir/docs"));
            EXPECT_EQ(MapSections(), std::set<std::string>{"web"});
            EXPECT_EQ(TmpLeft("/volume1"), std::set<std::string>{});
            return;
        }
        if (step == 1) Populate();
        if (step == c.step) {
            if (rc == 0) {
                Check(steps[i].want);
            } else {
                CheckAfterFault(before, steps[i].want);
            }
            return;
        }
        ASSERT_EQ(rc, 0) << std::hex << KLIBCErrGet();
        Check(steps[i].want);
        before = steps[i].want;
    }

    // 9: the share deleted with its data, the service's share without.
    const std::string web = Digest(kWebPath);
    KLIBMRESULT *pRes = KLIBCMResultAlloc();
    const char *names[] = {"Docs3"};
    Arm(9, "/volume2");
    const int rc = KESTShareDelete(names, 1, 1, &pRes);
    Disarm(9);
    if (c.step == 9 && rc != 0) {
        KLIBCMResultFree(pRes);
        CheckAfterFault(before, before);
        EXPECT_EQ(Digest(kWebPath), web);
        return;
    }
    ASSERT_EQ(rc, 0);
    const char *kept[] = {"web"};
    ASSERT_EQ(KESTShareDelete(kept, 1, 0, &pRes), 0);
    KLIBCMResultFree(pRes);
    ASSERT_TRUE(WaitChildren());
    EXPECT_EQ(TestparmShares(), "");
    EXPECT_EQ(StoredShare("Docs3"), "");
    EXPECT_EQ(StoredShare("web"), "");
    EXPECT_EQ(DumpedShares(), "");
    EXPECT_EQ(Digest(kWebPath), web);
    EXPECT_EQ(DirNames("/volume2"), (std::set<std::string>{"@tmp", "lost+found"}));
    EXPECT_EQ(TmpLeft("/volume2"), std::set<std::string>{});
    EXPECT_EQ(DirNames(kKeyDir), std::set<std::string>{});
    for (const char *file : {SZF_EXPORTS, SZF_EXPORTS_MAP}) {
        EXPECT_EQ(ExportPaths(file), std::set<std::string>{}) << file;
    }
    EXPECT_EQ(InfoKey("ftpanonymousroot"), "");
    EXPECT_EQ(InfoKey("ftpanonymouschroot"), "no");
    EXPECT_EQ(InfoKey("time_machine_share"), "");
    EXPECT_EQ(InfoKey("time_machine_share_map"), "");
    EXPECT_EQ(ServiceLinks(), std::set<std::string>{});
    for (const std::string &n : MapSections()) {
        EXPECT_TRUE(n == "Docs3" || n == "web") << n;
    }
}

namespace {

std::vector<ScenarioCase> ScenarioCases()
{
    std::vector<ScenarioCase> cases = {{0, Fault::None}};
    for (int step = 1; step <= 8; ++step)
        for (Fault f : {Fault::Store, Fault::Dump, Fault::Volume}) cases.push_back({step, f});
    for (int step : {1, 4, 5, 8}) cases.push_back({step, Fault::Full});
    const struct {
        const char *tool;
        std::vector<int> steps;
        int nth;
    } tools[] = {
        {"kestacltool", {1, 4, 5, 8}, 0}, {"sqlite3", {1}, 0},       {"wrap", {5}, 1},
        {"wrap", {5}, 2},                 {"unwrap", {5, 6, 8}, 0},  {"rewrap", {7}, 0},
        {"mountecryptfs", {5, 6, 8}, 0},  {"umount", {6, 7, 8}, 0}, {"keyctl", {6, 7, 8}, 0},
        {"kestmount", {9}, 0},            {"avahi", {3, 7}, 0},
    };
    for (const auto &t : tools)
        for (int step : t.steps) cases.push_back({step, Fault::Tool, t.tool, t.nth});
    for (Fault f : {Fault::Dump, Fault::RecordDelete, Fault::Volume}) cases.push_back({9, f});
    return cases;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Points, ShareScenarioRun, ::testing::ValuesIn(ScenarioCases()), CaseName);
