// Arbitrary bytes as each of the three iSCSI files the loader reads, from a
// private temporary folder: the counts equal the lists' lengths, every text
// ends inside its field, relating and filtering keep the lists sound, and the
// free is clean.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "kest/iscsi.h"
#include "kestshare/iscsi_load.h"

namespace {

// Empty until the first input has made the folder, so it doubles as the "not set up yet" flag.
std::string g_dir;

void Setup()
{
    // mkdtemp writes the chosen name into its argument, so each attempt needs its own writable
    // array; the result is copied to g_dir before these locals go away.
    char shm[] = "/dev/shm/fuzz_iscsiXXXXXX";
    char tmp[] = "/tmp/fuzz_iscsiXXXXXX";
    const char *dir = mkdtemp(shm);
    if (!dir) dir = mkdtemp(tmp);
    if (!dir) abort();
    g_dir = dir;
    // Runs at normal exit. g_dir was constructed before this registration, so it is destroyed only
    // after the handler; the file goes first because rmdir needs an empty folder.
    std::atexit([] {
        unlink((g_dir + "/conf").c_str());
        rmdir(g_dir.c_str());
    });
}

// The list's length, walked both ways; aborts when the two differ.
int Length(const ISCSI_LIST &head)
{
    // The lists are circular and the head is no entry: a head that points to itself counts 0.
    int fwd = 0, back = 0;
    for (const ISCSI_LIST *p = head.next; p != &head; p = p->next) ++fwd;
    for (const ISCSI_LIST *p = head.prev; p != &head; p = p->prev) ++back;
    if (fwd != back) abort();
    return fwd;
}

// N comes from the array type, so the search stops at the field's end even when no NUL is there.
template <size_t N>
void Terminated(const char (&field)[N])
{
    if (memchr(field, '\0', N) == nullptr) abort();
}

void Check(const ISCSI_CONF &c)
{
    if (Length(c.targets) != c.nTarget || Length(c.luns) != c.nLun || Length(c.mappings) != c.nMapping) abort();
    for (const ISCSI_LIST *p = c.targets.next; p != &c.targets; p = p->next) {
        const ISCSI_TARGET *t = ISCSI_ENTRY(p, const ISCSI_TARGET);
        Terminated(t->name), Terminated(t->iqn), Terminated(t->username), Terminated(t->password);
        Terminated(t->mutual_username), Terminated(t->mutual_password);
        if (t->auth_type < 0 || t->auth_type > 2) abort();
    }
    for (const ISCSI_LIST *p = c.luns.next; p != &c.luns; p = p->next) {
        const ISCSI_LUN *l = ISCSI_ENTRY(p, const ISCSI_LUN);
        Terminated(l->name), Terminated(l->rootpath);
        if (l->dev_type != ISCSI_DEV_FILE && l->dev_type != ISCSI_DEV_BLOCK) abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (g_dir.empty()) Setup();
    const std::string path = g_dir + "/conf";
    // Every input reuses this path; "w" drops the previous input's bytes.
    FILE *f = fopen(path.c_str(), "w");
    if (f == nullptr) abort();
    if (size > 0 && fwrite(data, 1, size, f) != size) abort();
    fclose(f);

    ISCSI_CONF_QUERY q = {};
    q.query = 0x7000;
    ISCSI_CONF c = {};
    // An empty list is a head linked to itself; the null links left by the zeroing would crash the
    // walks in Length.
    c.targets.next = c.targets.prev = &c.targets;
    c.luns.next = c.luns.prev = &c.luns;
    c.mappings.next = c.mappings.prev = &c.mappings;
    iscsi::LoadTargetsFrom(path.c_str(), q, &c);
    iscsi::LoadLunsFrom(path.c_str(), q, &c);
    iscsi::LoadMappingsFrom(path.c_str(), q, &c);
    Check(c);
    q.query = 0x7200;
    if (ISCSIConfMappingMake(&c) != 0 || ISCSIConfFilter(&q, &c) != 0) abort();
    // Filtering may unlink entries, so counts and lists must agree again.
    Check(c);
    for (const ISCSI_LIST *p = c.mappings.next; p != &c.mappings; p = p->next) {
        const ISCSI_MAPPING *m = ISCSI_ENTRY(p, const ISCSI_MAPPING);
        // The null tests come first, as the id comparisons follow both pointers.
        if (m->pLun == nullptr || m->pTarget == nullptr || m->pLun->lid != m->lid || m->pTarget->tid != m->tid) abort();
    }
    KESTISCSIConfFree(&c);
    if (c.nTarget != 0 || c.nLun != 0 || c.nMapping != 0) abort();
    return 0;
}
