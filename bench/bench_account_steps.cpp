// The move of the file-manager privilege (RemoveBrovixPriv) on 1,000 and
// 10,000 users who all hold the old id. Its floor is one dump of the same
// database (BM_OneDump, opened, dumped and closed): the step's least work is
// one dump of every account file. Each timed run of either starts from the old
// privilege file and a database built from it; that preparation is not timed.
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
