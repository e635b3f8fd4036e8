// Loading the whole iSCSI configuration (KESTISCSIConfGet with 0x7000) of 256
// targets, 1024 LUNs and 1024 mappings, beside its floor: reading the three
// files and splitting them into lines; and beside a floor that does the whole
// load by hand (each file read once, split, each section's pairs in the string
// hash's own layout and hash function, the records filled, linked, related and
// freed). A loader that reads each section through KLIBCFileGetSection (the
// file read once per section) is timed too.
//
// The files and the storage locks live at their fixed paths: the run happens
// inside the test sandbox (bench_sandbox.h), which has its own IPC namespace.
#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <strings.h>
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

// There is one mapping per LUN, so kLuns stands for both counts. 1024 LUNs over 256 targets gives
// 4 LUNs each. The loaders compare their results with these numbers, so a partial load is not
// timed as a fast one.
constexpr int kTargets = 256, kLuns = 1024;

bool WriteText(const char *path, const std::string &text)
{
    FILE *f = fopen(path, "w");
    if (f == nullptr)
        return false;
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose comes first in the condition so the file is closed even after a short write. Its
    // result counts too, because buffered text may only fail to reach the file when it is flushed
    // here.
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
        // LUNs are dealt out round robin: l=1 gives tid 1, lun 0; l=256 gives tid 256, lun 0;
        // l=257 gives tid 1, lun 1; l=1024 gives tid 256, lun 3.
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
        // Freeing stays inside the timed loop, as it does in BM_RawLoadFloor, so the two times
        // cover the same work.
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
            // getline counts the newline, so a blank line still returns 1; only end of file or an
            // error ends the loop. The buffer is reused from line to line and freed once per file.
            while (getline(&line, &cap, f) > 0)
                ++lines;
            free(line);
            fclose(f);
        }
        benchmark::DoNotOptimize(lines);
    }
}
BENCHMARK(BM_ReadAndSplitLines)->Unit(benchmark::kMillisecond);

// The string hash of one section, raw: slots found by the sum of the key's
// 4-byte big-endian groups modulo the slot count, probed linearly, key and
// value copied into the table's own string area.
struct RawHash {
    // Probing stops only at a matching key or an empty slot, so a section must hold fewer than 64
    // distinct keys. The largest one written here, a target, has 16.
    static constexpr uint32_t kSlots = 64;
    struct Slot {
        const char *k, *v;
    } slots[kSlots];
    char area[8192];
    size_t used = 0;
    // Must run before the first Set, since new RawHash leaves the slots uninitialised. It rewinds
    // the string area as well, so pointers obtained from Get are good only until the next Clear.
    void Clear()
    {
        memset(slots, 0, sizeof slots);
        used = 0;
    }
    static uint32_t Hash(std::string_view k)
    {
        uint32_t sum = 0;
        for (size_t i = 0; i < k.size(); i += 4) {
            uint32_t g = 0;
            // Bytes past the end of the key count as zero, and the uint8_t cast keeps bytes above
            // 127 from being sign-extended. "tid", "lid" and "lun" all end in a zero byte, so each
            // hashes to slot 0; set in that order they land in slots 0, 1 and 2.
            for (size_t b = 0; b < 4; ++b) g = (g << 8) | (i + b < k.size() ? uint8_t(k[i + b]) : 0u);
            sum += g;
        }
        return sum % kSlots;
    }
    // Does no bounds check: Set has already made sure that both strings fit. The added NUL lets
    // the readers use strcmp, strtoll and "%s" on the result.
    const char *Copy(std::string_view t)
    {
        char *p = area + used;
        memcpy(p, t.data(), t.size());
        p[t.size()] = '\0';
        used += t.size() + 1;
        return p;
    }
    bool Set(std::string_view k, std::string_view v)
    {
        // The 2 is for the two terminating NULs. The test assumes the key is new, so for a
        // repeated key it asks for slightly more room than is used.
        if (used + k.size() + v.size() + 2 > sizeof area) return false;
        uint32_t i = Hash(k);
        while (slots[i].k != nullptr && k != slots[i].k) i = (i + 1) % kSlots;
        if (slots[i].k == nullptr) slots[i].k = Copy(k);
        // For a repeated key the last value wins; the earlier value's bytes stay in the area until
        // Clear.
        slots[i].v = Copy(v);
        return true;
    }
    const char *Get(const char *k) const
    {
        for (uint32_t i = Hash(k); slots[i].k != nullptr; i = (i + 1) % kSlots)
            if (strcmp(slots[i].k, k) == 0) return slots[i].v;
        return nullptr;
    }
};

std::string_view TrimRaw(std::string_view s)
{
    // A string of blanks only gives npos and comes back empty. Otherwise e is the index of the
    // last kept character, hence the + 1: "\ttid=1" has b=1 and e=5, so 5 characters are kept.
    size_t b = s.find_first_not_of(" \t\r"), e = s.find_last_not_of(" \t\r");
    return b == std::string_view::npos ? std::string_view() : s.substr(b, e - b + 1);
}

// The list is circular and head->prev is its tail, so appending takes constant time and keeps file
// order. The head must point to itself while empty; then head->prev->next is head->next.
void Append(ISCSI_LIST *head, ISCSI_LIST *link)
{
    link->next = head;
    link->prev = head->prev;
    head->prev->next = link;
    head->prev = link;
}

// Tests presence, not content: a line such as "mutual_username=" stores an empty string and
// passes.
bool Has(const RawHash &h, std::initializer_list<const char *> keys)
{
    for (const char *k : keys)
        if (h.Get(k) == nullptr) return false;
    return true;
}

int32_t Num(const char *sz) { return sz != nullptr ? int32_t(strtoll(sz, nullptr, 10)) : 0; }
bool Yes(const char *sz) { return sz != nullptr && strcasecmp(sz, "yes") == 0; }

bool MakeTarget(const RawHash &h, ISCSI_CONF *c)
{
    // The later Get calls on these keys rely on this check and pass their results on without a
    // null test. max_sessions and bkp_obj are optional.
    if (!Has(h, {"tid", "name", "iqn", "enabled", "authen", "username", "password", "mutual", "mutual_username",
                 "mutual_password", "hdr_chksum", "data_chksum", "send_seg_bytes", "recv_seg_bytes"}))
        return false;
    // A record with bkp_obj=1 is left out of the list and the count, yet true is returned so that
    // the load goes on.
    if (Num(h.Get("bkp_obj")) == 1) return true;
    auto *t = static_cast<ISCSI_TARGET *>(calloc(1, sizeof(ISCSI_TARGET)));
    t->tid = Num(h.Get("tid"));
    t->enabled = t->enabled_copy = Yes(h.Get("enabled"));
    t->hdr_chksum = Yes(h.Get("hdr_chksum"));
    t->data_chksum = Yes(h.Get("data_chksum"));
    snprintf(t->name, sizeof t->name, "%s", h.Get("name"));
    snprintf(t->iqn, sizeof t->iqn, "%s", h.Get("iqn"));
    t->recv_seg_bytes = uint32_t(Num(h.Get("recv_seg_bytes")));
    t->send_seg_bytes = uint32_t(Num(h.Get("send_seg_bytes")));
    t->max_sessions = h.Get("max_sessions") ? uint32_t(Num(h.Get("max_sessions"))) : 1;
    // "authen=no" wins whatever mutual says; otherwise any mutual value but "no" selects mutual
    // CHAP. The files written here have authen=yes and mutual=no, which gives ISCSI_AUTH_CHAP.
    t->auth_type = strcasecmp(h.Get("authen"), "no") == 0    ? ISCSI_AUTH_NONE
                   : strcasecmp(h.Get("mutual"), "no") != 0 ? ISCSI_AUTH_MUTUAL_CHAP
                                                             : ISCSI_AUTH_CHAP;
    if (t->auth_type != ISCSI_AUTH_NONE) {
        snprintf(t->username, sizeof t->username, "%s", h.Get("username"));
        snprintf(t->password, sizeof t->password, "%s", h.Get("password"));
    }
    Append(&c->targets, &t->link);
    ++c->nTarget;
    return true;
}

bool MakeLun(const RawHash &h, ISCSI_CONF *c)
{
    if (!Has(h, {"lid", "name", "rootpath", "bytes", "pre_alloc"})) return false;
    if (Num(h.Get("bkp_obj")) == 1) return true;
    auto *l = static_cast<ISCSI_LUN *>(calloc(1, sizeof(ISCSI_LUN)));
    l->lid = Num(h.Get("lid"));
    l->pre_alloc = Yes(h.Get("pre_alloc"));
    l->vaai_support = Yes(h.Get("vaai_support"));
    // Parsed as 64 bits because the 10737418240 in the file does not fit the 32 bits that Num
    // returns.
    l->bytes = strtoull(h.Get("bytes"), nullptr, 10);
    snprintf(l->name, sizeof l->name, "%s", h.Get("name"));
    snprintf(l->rootpath, sizeof l->rootpath, "%s", h.Get("rootpath"));
    l->dev_type = strncmp(l->rootpath, "/volume", 7) == 0 ? ISCSI_DEV_FILE : ISCSI_DEV_BLOCK;
    Append(&c->luns, &l->link);
    ++c->nLun;
    return true;
}

bool MakeMapping(const RawHash &h, ISCSI_CONF *c)
{
    if (!Has(h, {"tid", "lid", "lun"})) return false;
    // The zeroed memory matters: the relating step takes a null pTarget or pLun to mean "not found
    // yet".
    auto *m = static_cast<ISCSI_MAPPING *>(calloc(1, sizeof(ISCSI_MAPPING)));
    m->lun = Num(h.Get("lun"));
    m->lid = Num(h.Get("lid"));
    m->tid = Num(h.Get("tid"));
    Append(&c->mappings, &m->link);
    ++c->nMapping;
    return true;
}

// Steps back from the embedded link to the record that holds it, so T must be the type that was
// appended to that list.
template <class T> T *Of(ISCSI_LIST *link) { return reinterpret_cast<T *>(reinterpret_cast<char *>(link) - offsetof(T, link)); }

template <class T> void FreeAll(ISCSI_LIST *head)
{
    for (ISCSI_LIST *p = head->next; p != head;) {
        // The link lies inside the record, so the next pointer has to be read before the record is
        // freed.
        ISCSI_LIST *next = p->next;
        free(Of<T>(p));
        p = next;
    }
}

// Floor: each file read once and split into lines; each section's key=value
// pairs split, trimmed and set in the raw string hash; each record checked for
// its required keys, filled from the hash and appended to its list; the
// mappings related to the first target and LUN of their ids; all freed.
void BM_RawLoadFloor(benchmark::State &state)
{
    RawHash *hash = new RawHash;
    std::string text;
    for (auto _ : state) {
        ISCSI_CONF c = {};
        // Done before anything can fail, so that the walks and frees below also work on lists left
        // empty or half filled.
        for (ISCSI_LIST *head : {&c.luns, &c.targets, &c.mappings}) head->next = head->prev = head;
        bool ok = true;
        for (int f = 0; f < 3 && ok; ++f) {
            const char *path = f == 0 ? ISCSI_TARGET_CONF : f == 1 ? ISCSI_LUN_CONF : ISCSI_MAPPING_CONF;
            int fd = open(path, O_RDONLY | O_CLOEXEC);
            struct stat st;
            ok = fd >= 0 && fstat(fd, &st) == 0;
            // On failure the text becomes empty and the parse loop is skipped. The string is
            // declared outside the timed loop, so its capacity is reused between files and
            // iterations.
            text.resize(ok ? size_t(st.st_size) : 0);
            ok = ok && read(fd, text.data(), text.size()) == ssize_t(text.size());
            if (fd >= 0) close(fd);
            bool inSection = false;
            // Builds a record from the section gathered so far. Before the first header there is
            // none, and that counts as success.
            auto make = [&] {
                if (!inSection) return true;
                return f == 0 ? MakeTarget(*hash, &c) : f == 1 ? MakeLun(*hash, &c) : MakeMapping(*hash, &c);
            };
            std::string_view rest(text);
            while (ok && !rest.empty()) {
                size_t nl = rest.find('\n');
                std::string_view line = TrimRaw(rest.substr(0, nl));
                rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
                if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
                    // A header ends the previous section, so its record is made before Clear
                    // discards the pairs it is read from.
                    ok = make();
                    hash->Clear();
                    inSection = true;
                    continue;
                }
                size_t eq = line.find('=');
                if (inSection && eq != std::string_view::npos)
                    ok = hash->Set(TrimRaw(line.substr(0, eq)), TrimRaw(line.substr(eq + 1)));
            }
            // No header follows the last section, so its record is made here.
            ok = ok && make();
        }
        for (ISCSI_LIST *p = c.mappings.next; p != &c.mappings; p = p->next) {
            ISCSI_MAPPING *m = Of<ISCSI_MAPPING>(p);
            // The scan ends at the first match; an id without one leaves the pointer null and does
            // not fail the load. LUNs and mappings are in the same order, so the LUN scans take
            // 1+2+...+1024 = 524800 steps per load.
            for (ISCSI_LIST *q = c.targets.next; q != &c.targets && m->pTarget == nullptr; q = q->next)
                if (Of<ISCSI_TARGET>(q)->tid == m->tid) m->pTarget = Of<ISCSI_TARGET>(q);
            for (ISCSI_LIST *q = c.luns.next; q != &c.luns && m->pLun == nullptr; q = q->next)
                if (Of<ISCSI_LUN>(q)->lid == m->lid) m->pLun = Of<ISCSI_LUN>(q);
        }
        // The counts are checked before freeing, and the error is reported after it, so a failed
        // load releases its records too.
        ok = ok && c.nTarget == kTargets && c.nLun == kLuns && c.nMapping == kLuns;
        FreeAll<ISCSI_TARGET>(&c.targets);
        FreeAll<ISCSI_LUN>(&c.luns);
        FreeAll<ISCSI_MAPPING>(&c.mappings);
        if (!ok) {
            state.SkipWithError("floor load failed");
            break;
        }
    }
    delete hash;
}
BENCHMARK(BM_RawLoadFloor)->Unit(benchmark::kMillisecond);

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
                // One hash serves all sections of a file, so it is emptied first to keep keys of
                // the previous section out of this record.
                KLIBCSzHashClear(hash);
                KLIBCFileGetSection(path, KLIBCSzListGet(names, i), &hash);
                // Starts null so that free(rec) does nothing if the create call sets no record.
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
        // One record per target, LUN and mapping: 256 + 2 * 1024 = 2304.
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
    // Has to precede MakeFiles, which writes to the fixed configuration paths. The parent folder
    // is listed first because the folders are made in order.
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
