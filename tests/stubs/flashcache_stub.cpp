// Stand-in for the appliance's flash-cache library, loaded by the code under
// test from /lib/libkestflashcache.so (harness::InstallStubLibrary puts it
// there). Its state lives in files under KPLAT_DIR:
//   flashcache.calls   one line per call: the symbol and its arguments
//   flashcache.ctl     "<symbol>=<result>" makes that symbol return the result
//                      without doing anything else; "ram_need=<bytes>" and
//                      "count_by_mem=<bytes>" are the two size answers
//                      (defaults 0 and the memory asked about)
//   flashcache.conf    the stored configuration: one record a line, nine
//                      '|'-separated words (five texts, four numbers)
//   flashcache.caches  "<cache> <SSD> <cached> <KiB>" per cache
// Built a second time without KESTFlashCacheStatFree and
// KESTFlashCacheConfigSet (FLASHCACHE_STUB_PARTIAL). Everything it hands out
// it frees again.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "kest/plat_flashcache.h"
#include "stub_files.h"

namespace {

// The entry points read these files again on each call and keep no copy in memory, so a test can
// change a control or the stored state between two calls without reloading the library.
const std::string kCalls = KPLAT_DIR "/flashcache.calls";
const std::string kCtl = KPLAT_DIR "/flashcache.ctl";
const std::string kConf = KPLAT_DIR "/flashcache.conf";
const std::string kCaches = KPLAT_DIR "/flashcache.caches";

using stubfiles::Lines;

// An empty vector leaves an empty file, which Lines reads back as no records.
void WriteLines(const std::string &path, const std::vector<std::string> &lines)
{
    std::string text;
    for (const auto &l : lines) text += l + "\n";
    stubfiles::WriteAll(path, text);
}

// Empty fields are kept, because a word's position is its meaning: "a||b" gives "a", "", "b", and
// an empty string gives one empty word.
std::vector<std::string> Split(const std::string &s, char sep)
{
    std::vector<std::string> out;
    size_t pos = 0;
    for (;;) {
        size_t at = s.find(sep, pos);
        out.push_back(s.substr(pos, at == std::string::npos ? std::string::npos : at - pos));
        if (at == std::string::npos) return out;
        pos = at + 1;
    }
}

// Entry points log before they ask Forced, so a call with a forced result still shows up in the
// log.
void Call(const std::string &line) { stubfiles::Append(kCalls, line); }

bool Control(const std::string &key, std::string *value) { return stubfiles::Control(kCtl, key, value); }

// *result is written only when the control file names the symbol; callers leave it uninitialised
// and may read it only after true. Text that is not a number counts as 0.
bool Forced(const char *symbol, int *result)
{
    std::string v;
    if (!Control(symbol, &v)) return false;
    *result = atoi(v.c_str());
    return true;
}

// A std::string must not be built from a null pointer, so null becomes a visible word. ConfigSet
// also stores and compares a null uuid in this form.
std::string Text(const char *s) { return s != nullptr ? s : "(null)"; }

// The result starts with a space so it can be appended straight to the symbol. Null fields are
// left out, which keeps them distinct from empty ones.
std::string Selector(const KESTFLASHCACHESELECTOR *sel)
{
    if (sel == nullptr) return " (null)";
    std::string out = " kind=" + std::to_string(sel->kind);
    if (sel->key != nullptr) out += std::string(" key=") + sel->key;
    if (sel->path != nullptr) out += std::string(" path=") + sel->path;
    if (sel->reserved1 != 0 || sel->reserved2 != 0) out += " reserved=set";
    return out;
}

// Writes the line that ConfigGet parses, so the order here must agree with Word() and with the
// word numbers 2 (uuid) and 4 (reference) used below. The texts must hold no '|' or newline, or
// the later words would shift. The sole caller, ConfigSet, is left out of the partial build, hence
// maybe_unused.
[[maybe_unused]] std::string Words(const KESTFLASHCACHECONF *c)
{
    std::string out = Text(c->ssdUuid) + "|" + Text(c->ssdDevice) + "|" + Text(c->uuid) + "|" + Text(c->device) +
                      "|" + Text(c->reference);
    for (uint32_t v : c->value) out += "|" + std::to_string(v);
    return out;
}

// A set from ConfigGet: the library's own text pointers are kept in front of
// the records, so texts the caller put in their place are told apart.
struct SetHead {
    // The caller holds a bare record pointer, so ConfSearch and ConfigFree take the set's length
    // from here.
    size_t count;
    char **own; // 5 per record
};

KESTFLASHCACHECONF *Records(SetHead *h)
{
    return reinterpret_cast<KESTFLASHCACHECONF *>(reinterpret_cast<char *>(h) + sizeof(SetHead));
}

// Valid only for the first record of a set made by ConfigGet. A pointer to a later record, such as
// one ConfSearch found, has no head in front of it.
SetHead *HeadOf(KESTFLASHCACHECONF *set)
{
    return reinterpret_cast<SetHead *>(reinterpret_cast<char *>(set) - sizeof(SetHead));
}

// Gives the field's address, so callers can assign the text as well as read it. i runs from 0 to
// 4, in the order of the words in a stored line.
char **Word(KESTFLASHCACHECONF *c, int i)
{
    char **w[] = {&c->ssdUuid, &c->ssdDevice, &c->uuid, &c->device, &c->reference};
    return w[i];
}

} // namespace

extern "C" {

// An empty configuration also returns 0; the caller tells it by *ppConf being null. A forced
// result leaves *ppConf untouched.
int KESTFlashCacheConfigGet(void *pReserved, KESTFLASHCACHECONF **ppConf)
{
    Call(std::string("KESTFlashCacheConfigGet") + (pReserved == nullptr ? "" : " reserved=set"));
    int forced;
    if (Forced("KESTFlashCacheConfigGet", &forced)) return forced;
    if (ppConf == nullptr) return -1;
    *ppConf = nullptr;
    std::vector<std::string> lines = Lines(kConf);
    if (lines.empty()) return 0;
    size_t n = lines.size();
    // Head and records share one block. The extra record stays zeroed behind the last: two lines
    // give three records, the third with null texts.
    auto *h = static_cast<SetHead *>(calloc(1, sizeof(SetHead) + (n + 1) * sizeof(KESTFLASHCACHECONF)));
    h->count = n;
    h->own = static_cast<char **>(calloc(5 * n, sizeof(char *)));
    KESTFLASHCACHECONF *recs = Records(h);
    for (size_t i = 0; i < n; ++i) {
        std::vector<std::string> w = Split(lines[i], '|');
        // Pads a short line with empty words and drops surplus ones, so indexes 0 to 8 below are
        // valid.
        w.resize(9);
        for (int j = 0; j < 5; ++j) {
            // Text j of record i sits at 5 * i + j, so the uuid (2) of record 1 is own[7]. Record
            // and own start with the same pointer; ConfigFree later compares the two.
            h->own[5 * i + size_t(j)] = strdup(w[size_t(j)].c_str());
            *Word(&recs[i], j) = h->own[5 * i + size_t(j)];
        }
        for (int j = 0; j < 4; ++j) recs[i].value[j] = uint32_t(strtoul(w[size_t(5 + j)].c_str(), nullptr, 10));
    }
    *ppConf = recs;
    return 0;
}

void KESTFlashCacheConfigFree(KESTFLASHCACHECONF *pConf)
{
    Call("KESTFlashCacheConfigFree");
    if (pConf == nullptr) return;
    SetHead *h = HeadOf(pConf);
    for (size_t i = 0; i < h->count; ++i)
        for (int j = 0; j < 5; ++j) {
            char *own = h->own[5 * i + size_t(j)];
            // A text the caller swapped in is freed here and the original on the next line, so an
            // untouched text is freed once. A replacement must therefore come from malloc, and the
            // caller must not free the original it displaced. A field set to null is harmless to
            // free.
            if (*Word(&pConf[i], j) != own) free(*Word(&pConf[i], j));
            free(own);
        }
    free(h->own);
    // This releases the records too, so it has to come last.
    free(h);
}

// Returns 1 and points *ppFound into the caller's own set, so the result lives until ConfigFree
// and is not freed separately. Kinds other than uuid find nothing.
int KESTFlashCacheConfSearch(const KESTFLASHCACHESELECTOR *pSel, KESTFLASHCACHECONF *pConf,
                             KESTFLASHCACHECONF **ppFound)
{
    Call("KESTFlashCacheConfSearch" + Selector(pSel));
    int forced;
    if (Forced("KESTFlashCacheConfSearch", &forced)) return forced;
    // Unusable arguments count as "not found" (0), not as an error.
    if (pSel == nullptr || pConf == nullptr || ppFound == nullptr || pSel->key == nullptr) return 0;
    SetHead *h = HeadOf(pConf);
    for (size_t i = 0; i < h->count; ++i)
        if (pSel->kind == KESTFLASHCACHE_BY_UUID && pConf[i].uuid != nullptr && strcmp(pConf[i].uuid, pSel->key) == 0) {
            *ppFound = &pConf[i];
            return 1;
        }
    return 0;
}

#ifndef FLASHCACHE_STUB_PARTIAL
// Updates or inserts, with the uuid as the key.
int KESTFlashCacheConfigSet(KESTFLASHCACHECONF *pConf)
{
    // Must precede Words, which dereferences the record.
    if (pConf == nullptr) {
        Call("KESTFlashCacheConfigSet (null)");
        return -1;
    }
    std::string words = Words(pConf);
    Call("KESTFlashCacheConfigSet " + words);
    int forced;
    if (Forced("KESTFlashCacheConfigSet", &forced)) return forced;
    std::vector<std::string> lines = Lines(kConf);
    bool replaced = false;
    for (auto &l : lines) {
        std::vector<std::string> w = Split(l, '|');
        // A line with fewer than three words has no uuid and cannot match.
        if (w.size() > 2 && w[2] == Text(pConf->uuid)) {
            // Replacing in place keeps the order of the records; a new uuid goes to the end.
            l = words;
            replaced = true;
            break;
        }
    }
    if (!replaced) lines.push_back(words);
    WriteLines(kConf, lines);
    return 0;
}
#endif

// Removes all matching records, and returns 0 even when none matched.
int KESTFlashCacheConfigDelete(const KESTFLASHCACHESELECTOR *pSel)
{
    Call("KESTFlashCacheConfigDelete" + Selector(pSel));
    int forced;
    if (Forced("KESTFlashCacheConfigDelete", &forced)) return forced;
    if (pSel == nullptr) return -1;
    // 99 marks a kind that cannot be deleted by; it is rejected two lines down.
    size_t word = pSel->kind == KESTFLASHCACHE_BY_UUID ? 2 : pSel->kind == KESTFLASHCACHE_BY_REFERENCE ? 4 : 99;
    // A uuid is taken from the selector's key, a reference from its path.
    const char *want = word == 2 ? pSel->key : pSel->path;
    if (word == 99 || want == nullptr) return -1;
    std::vector<std::string> kept;
    for (const auto &l : Lines(kConf)) {
        std::vector<std::string> w = Split(l, '|');
        if (!(w.size() > word && w[word] == want)) kept.push_back(l);
    }
    WriteLines(kConf, kept);
    return 0;
}

int KESTFlashCacheCreate(const KESTFLASHCACHECREATE *pReq, char *szOut, int cbOut)
{
    if (pReq == nullptr) {
        Call("KESTFlashCacheCreate (null)");
        return -1;
    }
    std::string line = "KESTFlashCacheCreate ssd=" + Text(pReq->ssdDevice) + " device=" + Text(pReq->device) +
                       " kib=" + std::to_string(pReq->cacheKiB) + " values=";
    for (int i = 0; i < 4; ++i) line += (i ? "," : "") + std::to_string(pReq->value[i]);
    if (pReq->reserved1 != 0 || pReq->reserved2 != 0) line += " reserved=set";
    Call(line);
    int forced;
    if (Forced("KESTFlashCacheCreate", &forced)) return forced;
    std::vector<std::string> lines = Lines(kCaches);
    int n = 0;
    // Finds the lowest free number. With cachedev0 and cachedev2 present, 0 is taken, n becomes 1,
    // nothing matches and the break skips the increment, leaving 1. The space ending the prefix
    // keeps cachedev1 from matching cachedev10.
    for (bool taken = true; taken; ++n) {
        taken = false;
        for (const auto &l : lines)
            taken = taken || l.rfind("/dev/mapper/cachedev" + std::to_string(n) + " ", 0) == 0;
        if (!taken) break;
    }
    std::string dev = "/dev/mapper/cachedev" + std::to_string(n);
    // Checked before anything is stored, so a short buffer creates no cache.
    // "/dev/mapper/cachedev0" has 21 characters and needs cbOut of at least 22 for the terminator.
    if (szOut == nullptr || cbOut <= int(dev.size())) return -1;
    lines.push_back(dev + " " + Text(pReq->ssdDevice) + " " + Text(pReq->device) + " " +
                    std::to_string(pReq->cacheKiB));
    WriteLines(kCaches, lines);
    snprintf(szOut, size_t(cbOut), "%s", dev.c_str());
    return 0;
}

// pStat is only logged and stays the caller's to release. An unknown or null device returns -1.
int KESTFlashCacheDelete(const char *szDevice, KESTFLASHCACHESTAT *pStat)
{
    Call("KESTFlashCacheDelete device=" + Text(szDevice) +
         " stat=" + (pStat == nullptr ? std::string("NULL") : Text(pStat->ssdDevice)));
    int forced;
    if (Forced("KESTFlashCacheDelete", &forced)) return forced;
    std::vector<std::string> kept;
    bool found = false;
    for (const auto &l : Lines(kCaches)) {
        if (szDevice != nullptr && l.rfind(std::string(szDevice) + " ", 0) == 0) found = true;
        else kept.push_back(l);
    }
    WriteLines(kCaches, kept);
    return found ? 0 : -1;
}

// Returns 1 with a newly allocated stat, or 0 with *ppStat untouched when no cache matches.
int KESTFlashCacheStatGet(const KESTFLASHCACHESELECTOR *pSel, KESTFLASHCACHESTAT **ppStat)
{
    Call("KESTFlashCacheStatGet" + Selector(pSel));
    int forced;
    if (Forced("KESTFlashCacheStatGet", &forced)) return forced;
    if (pSel == nullptr || ppStat == nullptr || pSel->kind != KESTFLASHCACHE_BY_DEVICE || pSel->key == nullptr)
        return 0;
    for (const auto &l : Lines(kCaches)) {
        std::vector<std::string> w = Split(l, ' ');
        if (w.size() >= 2 && w[0] == pSel->key) {
            auto *stat = static_cast<KESTFLASHCACHESTAT *>(calloc(1, sizeof(KESTFLASHCACHESTAT)));
            stat->ssdDevice = strdup(w[1].c_str());
#ifdef FLASHCACHE_STUB_PARTIAL
            // Nobody can release it: kept reachable until the next call.
            static KESTFLASHCACHESTAT *last = nullptr;
            // Reached only by a successful lookup, so a miss or a forced result leaves the
            // previous stat valid.
            if (last != nullptr) {
                free(last->ssdDevice);
                free(last);
            }
            last = stat;
#endif
            *ppStat = stat;
            return 1;
        }
    }
    return 0;
}

#ifndef FLASHCACHE_STUB_PARTIAL
// Takes the pointer's address and clears it, so a second call with the same variable does nothing.
void KESTFlashCacheStatFree(KESTFLASHCACHESTAT **ppStat)
{
    Call("KESTFlashCacheStatFree");
    if (ppStat == nullptr || *ppStat == nullptr) return;
    free((*ppStat)->ssdDevice);
    free(*ppStat);
    *ppStat = nullptr;
}
#endif

// The block size and flag are logged but do not affect the answer.
int KESTFlashCacheRamNeedGet(uint64_t cacheBytes, uint64_t blockSize, int reserved, KESTFLASHCACHEMEM *pMem)
{
    Call("KESTFlashCacheRamNeedGet bytes=" + std::to_string(cacheBytes) + " block=" + std::to_string(blockSize) +
         " flag=" + std::to_string(reserved));
    int forced;
    if (Forced("KESTFlashCacheRamNeedGet", &forced)) return forced;
    if (pMem == nullptr) return -1;
    std::string v;
    pMem->cacheBytes = cacheBytes;
    // With no ram_need line the need is 0 whatever the cache size; with "ram_need=4096" it is
    // 4096.
    pMem->needBytes = Control("ram_need", &v) ? strtoull(v.c_str(), nullptr, 10) : 0;
    return 0;
}

// Without a count_by_mem line the memory size comes back unchanged as the cache size.
int KESTFlashCacheCountByMemSize(uint64_t memBytes, uint64_t blockSize, int reserved, uint64_t *pCacheBytes)
{
    Call("KESTFlashCacheCountByMemSize bytes=" + std::to_string(memBytes) + " block=" + std::to_string(blockSize) +
         " flag=" + std::to_string(reserved));
    int forced;
    if (Forced("KESTFlashCacheCountByMemSize", &forced)) return forced;
    if (pCacheBytes == nullptr) return -1;
    std::string v;
    *pCacheBytes = Control("count_by_mem", &v) ? strtoull(v.c_str(), nullptr, 10) : memBytes;
    return 0;
}

} // extern "C"
