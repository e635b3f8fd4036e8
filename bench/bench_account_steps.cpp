// The move of the file-manager privilege (RemoveBrovixPriv) on 1,000 and
// 10,000 users who all hold the old id. Its floor is one dump of the same
// database (BM_OneDump, opened, dumped and closed): the step's least work is
// one dump of every account file. Each timed run of either starts from the old
// privilege file and a database built from it; that preparation is not timed.
//
// The repair of broken local users and groups (UpdateRenewUserGroup) on 1,000
// and 10,000 users and a group for every tenth, none broken: the step only
// reads. Its floor (BM_ReadEveryId) is the plainest way to learn the same: the
// users and groups listed, each database opened once and every name's record
// read from it and its ids looked at.
//
// The database and the account files live at fixed paths: the run happens
// inside the test sandbox (bench_sandbox.h).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_sandbox.h"
#include "kest/bdb.h"
#include "kest/group.h"
#include "kest/szlist.h"
#include "kest/unicode.h"
#include "kest/updt_account.h"
#include "kest/user.h"

namespace {

// The account files of the users, every one with the old file-manager id.
bool WriteAccounts(int users)
{
    std::ostringstream pw, sh, ku, smb, ap;
    ku << "#$_@UID__INDEX@_$" << 1024 + users << "$\n";
    for (int i = 0; i < users; ++i) {
        const std::string n = "user" + std::to_string(i);
        const unsigned uid = 1024u + unsigned(i);
        pw << n << ":x:" << uid << ":100::/var/services/homes/" << n << ":/bin/sh\n";
        sh << n << ":$1$abcdefgh$0123456789abcdefghijkl:20000:0:99999:7:::\n";
        ku << n << ":0:\n";
        smb << n << ":" << uid << ":" << std::string(32, 'A') << ":" << std::string(32, 'B')
            << ":[U          ]:LCT-5F000000:\n";
    }
    // The privilege file as the last dump left it: in the order of its keys.
    std::vector<std::string> keys;
    for (int i = 0; i < users; ++i) keys.push_back("USER" + std::to_string(i));
    std::sort(keys.begin(), keys.end());
    for (const std::string &k : keys) ap << k << ":KEST.Brovix:KEST.FTP:KEST.WebDav\n";
    const std::pair<const char *, std::string> files[] = {
        {"/etc/passwd", pw.str()},
        {"/etc/shadow", sh.str()},
        {"/etc/kestuser.conf", ku.str()},
        {"/usr/kest/etc/private/smbpasswd", smb.str()},
        {"/etc/kestappprivilege.conf", ap.str()}};
    for (const auto &[path, text] : files) {
        std::ofstream f(path, std::ios::trunc);
        f << text;
        if (!f) return false;
    }
    return KESTUserDBRebuild() == 0;
}

// The old accounts for the next timed run, written untimed; false (the
// benchmark ended with an error) when they cannot be.
bool Prepare(benchmark::State &state, int users)
{
    state.PauseTiming();
    const bool ok = WriteAccounts(users);
    state.ResumeTiming();
    if (!ok) state.SkipWithError("account files not written");
    return ok;
}

void BM_RemoveBrovixPriv(benchmark::State &state)
{
    const int users = int(state.range(0));
    for (auto _ : state) {
        if (!Prepare(state, users)) break;
        if (RemoveBrovixPriv() != 0) {
            state.SkipWithError("step failed");
            break;
        }
    }
}
BENCHMARK(BM_RemoveBrovixPriv)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_OneDump(benchmark::State &state)
{
    const int users = int(state.range(0));
    for (auto _ : state) {
        if (!Prepare(state, users)) break;
        KESTUSERDB *db = KESTUserDBOpen();
        const bool ok = db != nullptr && KESTUserDBDump(db) == 0;
        if (db != nullptr) KESTUserDBClose(db);
        if (!ok) {
            state.SkipWithError("dump failed");
            break;
        }
    }
}
BENCHMARK(BM_OneDump)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The accounts and a local group for every tenth user, with its databases
// built: false when they cannot be.
bool WriteAccountsAndGroups(int users)
{
    if (!WriteAccounts(users)) return false;
    std::ostringstream gr;
    gr << "#$_@GID__INDEX@_$" << 65536 + users / 10 << "$\n";
    gr << "root:x:0:\nusers:x:100:\nadministrators:x:101:admin\n";
    for (int g = 0; g < users / 10; ++g) gr << "group" << g << ":x:" << 65536 + g << ":user" << g * 10 << "\n";
    std::ofstream f(SZF_GROUP, std::ios::trunc);
    f << gr.str();
    f.close();
    std::ofstream(SZF_GROUP_DESC, std::ios::trunc).close();
    return f && KESTGroupDBRebuild() == 0;
}

void BM_RenewUserGroup(benchmark::State &state)
{
    if (!WriteAccountsAndGroups(int(state.range(0)))) {
        state.SkipWithError("account files not written");
        return;
    }
    for (auto _ : state)
        if (UpdateRenewUserGroup() != 0) {
            state.SkipWithError("step failed");
            break;
        }
}
BENCHMARK(BM_RenewUserGroup)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The upper-cased key of a name; false when it cannot be made.
bool UpperKey(const char *szName, std::string *key)
{
    char buf[512];
    if (KLIBCUnicodeUTF8StrUpper(szName, buf, sizeof buf) < 0) return false;
    key->assign(buf);
    return true;
}

void BM_ReadEveryId(benchmark::State &state)
{
    const int users = int(state.range(0));
    if (!WriteAccountsAndGroups(users)) {
        state.SkipWithError("account files not written");
        return;
    }
    std::string key;
    for (auto _ : state) {
        size_t placeholders = 0;
        bool ok = true;
        KLIBSZLIST *pNames = KLIBCSzListAlloc(512);
        KESTUSERDB *udb = nullptr;
        ok = KESTUserEnum(&pNames, KEST_USER_TYPE_LOCAL) >= users && (udb = KESTUserDBOpen()) != nullptr;
        for (int i = 0; ok && i < pNames->nItem; ++i) {
            KESTUSER *u = nullptr;
            ok = UpperKey(KLIBCSzListGet(pNames, i), &key) && KESTUserDBGet(udb, key.c_str(), &u) == 0;
            if (ok) placeholders += u->uid == 1022 || u->uid == 0xFFFFFFFFu || u->gid == 0xFFFFFFFFu;
            KESTUserFree(u);
        }
        if (udb != nullptr) KESTUserDBClose(udb);
        KLIBCSzListFree(pNames);
        pNames = KLIBCSzListAlloc(512);
        KESTGROUPDB *gdb = nullptr;
        ok = ok && KESTGroupEnum(&pNames, KEST_USER_TYPE_LOCAL) >= users / 10 && (gdb = KESTGroupDBOpen()) != nullptr;
        for (int i = 0; ok && i < pNames->nItem; ++i) {
            char *v = nullptr;
            size_t cb = 0;
            KESTGROUP *g = nullptr;
            ok = UpperKey(KLIBCSzListGet(pNames, i), &key) &&
                 KLIBCBdbGet(gdb->pGRPName, key.c_str(), key.size() + 1, &v, &cb) == 0 &&
                 KESTGroupDBUnpack(std::string(v, strnlen(v, cb)).c_str(), &g) == 0;
            if (ok) placeholders += g->gid == 102 || g->gid == 0xFFFFFFFFu;
            KLIBCBdbFree(v);
            KESTGroupFree(g);
        }
        if (gdb != nullptr) KESTGroupDBClose(gdb);
        KLIBCSzListFree(pNames);
        if (!ok || placeholders != 0) {
            state.SkipWithError("floor read failed");
            break;
        }
    }
}
BENCHMARK(BM_ReadEveryId)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (!benchsandbox::Enter("bench_account_steps", {"/usr/kest", "/usr/kest/etc", "/usr/kest/etc/private"}))
        return 1;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
