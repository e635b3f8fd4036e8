// Loading the whole iSCSI configuration (KESTISCSIConfGet with 0x7000) of 256
// targets, 1024 LUNs and 1024 mappings, beside its floor: reading the three
// files and splitting them into lines. A loader that reads each section
// through KLIBCFileGetSection (the file read once per section) is timed too.
//
// The files and the storage locks live at their fixed paths: the run happens
// inside the test sandbox (bench_sandbox.h), which has its own IPC namespace.
#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "bench_sandbox.h"
#include "kest/file.h"
#include "kest/iscsi.h"

namespace {

constexpr int kTargets = 256, kLuns = 1024;

bool WriteText(const char *path, const std::string &text)
{
    FILE *f = fopen(path, "w");
    if (f == nullptr)
        return false;
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    return fclose(f) == 0 && ok;
}

// The three files as the system's writers put them out.
bool MakeFiles()
{
    std::string targets, luns, mappings;
    for (int t = 1; t <= kTargets; ++t) {
        std::string id = std::to_string(t);
        targets += "\n[iSCSI_T" + id + "]\n\ttid=" + id + "\n\tname=target" + id +
                   "\n\tiqn=iqn.2000-01.com.kest:target" + id +
                   "\n\tenabled=yes\n\tauthen=yes\n\tusername=user\n\tpassword=secret\n\tmutual=no\n"
                   "\tmutual_username=\n\tmutual_password=\n\thdr_chksum=no\n\tdata_chksum=no\n"
                   "\tsend_seg_bytes=262144\n\trecv_seg_bytes=262144\n\tmax_sessions=1\n\tbkp_obj=0\n";
    }
    for (int l = 1; l <= kLuns; ++l) {
        std::string id = std::to_string(l);
        luns += "\n[iSCSI_L" + id + "]\n\tlid=" + id + "\n\tname=lun" + id + "\n\trootpath=/volume1/@iSCSI/LUN/lun" +
                id + "\n\tbytes=10737418240\n\tpre_alloc=no\n\tbkp_obj=0\n\tvaai_support=yes\n";
        std::string tid = std::to_string((l - 1) % kTargets + 1);
        mappings += "\n[iSCSI_MAP_T" + tid + "_L" + id + "]\n\ttid=" + tid + "\n\tlid=" + id + "\n\tlun=" +
                    std::to_string((l - 1) / kTargets) + "\n";
    }
    return WriteText(ISCSI_TARGET_CONF, targets) && WriteText(ISCSI_LUN_CONF, luns) &&
           WriteText(ISCSI_MAPPING_CONF, mappings);
}

void BM_ConfGetAll(benchmark::State &state)
{
    ISCSI_CONF_QUERY q = {};
    q.query = 0x7000;
    for (auto _ : state) {
        ISCSI_CONF c = {};
        if (KESTISCSIConfGet(&q, &c) != 0 || c.nTarget != kTargets || c.nLun != kLuns || c.nMapping != kLuns) {
            state.SkipWithError("load failed");
            break;
        }
        KESTISCSIConfFree(&c);
    }
}
BENCHMARK(BM_ConfGetAll)->Unit(benchmark::kMillisecond);

// Floor: the three files read and split into lines.
void BM_ReadAndSplitLines(benchmark::State &state)
{
    for (auto _ : state) {
        size_t lines = 0;
        for (const char *path : {ISCSI_TARGET_CONF, ISCSI_LUN_CONF, ISCSI_MAPPING_CONF}) {
            FILE *f = fopen(path, "r");
            if (f == nullptr) {
                state.SkipWithError("open failed");
                return;
            }
            char *line = nullptr;
            size_t cap = 0;
            while (getline(&line, &cap, f) > 0)
                ++lines;
            free(line);
            fclose(f);
        }
        benchmark::DoNotOptimize(lines);
    }
}
BENCHMARK(BM_ReadAndSplitLines)->Unit(benchmark::kMillisecond);

// The same records made from KLIBCFileGetSection of each section in turn.
void BM_LoadPerSection(benchmark::State &state)
{
    for (auto _ : state) {
        int made = 0;
        for (const char *path : {ISCSI_TARGET_CONF, ISCSI_LUN_CONF, ISCSI_MAPPING_CONF}) {
            KLIBSZLIST *names = nullptr;
            int n = ISCSIConfSectionEnum(path, &names);
            KLIBSZHASH *hash = KLIBCSzHashAlloc(128);
            for (int i = 0; i < n; ++i) {
                KLIBCSzHashClear(hash);
                KLIBCFileGetSection(path, KLIBCSzListGet(names, i), &hash);
                void *rec = nullptr;
                int r = path == std::string(ISCSI_TARGET_CONF)
                            ? ISCSITargetStructCreate(hash, reinterpret_cast<ISCSI_TARGET **>(&rec))
                        : path == std::string(ISCSI_LUN_CONF)
                            ? ISCSILunStructCreate(hash, reinterpret_cast<ISCSI_LUN **>(&rec))
                            : ISCSIMappingObjectCreate(hash, reinterpret_cast<ISCSI_MAPPING **>(&rec));
                made += r == 0;
                free(rec);
            }
            KLIBCSzHashFree(hash);
            if (names != nullptr)
                KLIBCSzListFree(names);
        }
        if (made != kTargets + 2 * kLuns) {
            state.SkipWithError("per-section load failed");
            break;
        }
    }
}
BENCHMARK(BM_LoadPerSection)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (!benchsandbox::Enter("bench_iscsi_conf", {"/usr/kest", "/usr/kest/etc"}))
        return 1;
    if (!MakeFiles()) {
        fprintf(stderr, "bench_iscsi_conf: cannot write the configuration files\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
