/*
 * Reads a task configuration file into an array of records of one type. A first pass counts the
 * section headers to size the array; a second gathers each section's key lines into one reused
 * hash and builds a record when the next header or the end of the file comes. Tasks owns the array
 * until the end, so every early return frees what was built. The result is the number of records,
 * or -1.
 */
#include <cstdlib>
#include <cstring>

#include "backup_internal.h"
#include "kest/err.h"
#include "kest/share.h"
#include "kestcore/file_lines.h"

namespace {

// The array of records read so far, freed unless handed over.
struct Tasks {
    void **pp = nullptr;
    int type = 0;
    // Only the slots below this hold a record, so the destructor stops here.
    int built = 0;
    // The type chooses the matching free function, as the array itself is untyped. A null pp means
    // that nothing was allocated or that the caller has taken the array.
    ~Tasks()
    {
        if (pp == nullptr) return;
        for (int i = 0; i < built; ++i) {
            if (type == KEST_BKP_TYPE_NET)
                KESTNetBkpConfFree(static_cast<KESTNETBKPCONF *>(pp[i]));
            else if (type == KEST_BKP_TYPE_S3)
                KESTNetBkpS3ConfFree(static_cast<KESTNETBKPS3CONF *>(pp[i]));
            else
                KESTLocalBkpConfFree(static_cast<KESTLOCALBKPCONF *>(pp[i]));
        }
        std::free(pp);
    }
};

struct HashHolder {
    // KLIBCSzHashSetValue gets the address of this pointer, so the destructor frees whatever it
    // holds at the end.
    KLIBSZHASH *p = KLIBCSzHashAlloc(1024);
    ~HashHolder() { KLIBCSzHashFree(p); }
};

// With a stem the builder runs directly; without one the allocator is used, which for a local task
// means looking up host name and MAC address for each record. Any type other than NET and S3 is
// built as local, matching the destructor of Tasks.
void *Build(int type, const char *szName, const KLIBSZHASH *pHash, const char *szStem)
{
    switch (type) {
    case KEST_BKP_TYPE_NET:
        return szStem ? static_cast<void *>(kbkp::NetBuild(szName, pHash, szStem)) : KESTNetBkpConfAlloc(szName, pHash);
    case KEST_BKP_TYPE_S3:
        return szStem ? static_cast<void *>(kbkp::S3Build(szName, pHash, szStem)) : KESTNetBkpS3ConfAlloc(szName, pHash);
    default:
        return szStem ? static_cast<void *>(kbkp::LocalBuild(szName, pHash, szStem))
                      : KESTLocalBkpConfAlloc(szName, pHash);
    }
}

const char *AllocName(int type)
{
    return type == KEST_BKP_TYPE_NET  ? "KESTNetBkpConfAlloc()"
           : type == KEST_BKP_TYPE_S3 ? "KESTNetBkpS3ConfAlloc()"
                                      : "KESTLocalBkpConfAlloc()";
}

// The line up to its first '=': a key line's value may be a pass code.
std::string_view UpToEq(std::string_view line) { return line.substr(0, line.find('=')); }

}  // namespace

int kbkp::ConfRead(const char *szFile, int type, const char *szStem, void ***pppConf)
{
    *pppConf = nullptr;
    int count = KESTBackupConfSectionCount(szFile);
    if (count < 0) {
        BkpSyslog(0, 0, "%s:%d KESTBackupConfSectionCount() failed!! errno=[0x%04X]", KLIB_SRC, __LINE__,
                  KLIBCErrGet());
        return -1;
    }
    // A file that is not there also counts as 0, so it reads as no tasks and not as an error.
    if (count == 0) return 0;
    Tasks tasks;
    tasks.type = type;
    // Zeroed, because a header without a usable name is counted but never built: three headers
    // with one nameless give three slots, two records and a null last slot.
    tasks.pp = static_cast<void **>(std::calloc(static_cast<size_t>(count), sizeof(void *)));
    HashHolder hash;
    if (tasks.pp == nullptr || hash.p == nullptr) {
        BkpSyslog(0, 0, "%s:%d out of memory!!", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    kfile::LineReader in;
    if (!in.Open(szFile)) {
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    char name[KEST_BKP_NAME_MAX + 1] = {};
    bool active = false;
    kfile::Buf copy, key, value, scratch;
    // Builds the active task's record into the next slot.
    auto flush = [&]() {
        // The file is read twice and may have grown in between. With a count of 2, a third task is
        // refused here before it could be written past the array.
        if (tasks.built >= count) {
            BkpSyslog(0, 0, "%s:%d iCount [%d] >= cBkpset [%d].", KLIB_SRC, __LINE__, tasks.built, count);
            KLIB_ERR(ERR_BAD_FORMAT);
            return false;
        }
        void *rec = Build(type, name, hash.p, szStem);
        if (rec == nullptr) {
            BkpSyslog(0, 0, "%s:%d %s failed!! szCurSetName=[%s], idx=[%d], errno=[0x%04X]", KLIB_SRC, __LINE__,
                      AllocName(type), name, tasks.built, KLIBCErrGet());
            return false;
        }
        // The slot is filled and built raised together, so Tasks never frees an empty one.
        tasks.pp[tasks.built++] = rec;
        return true;
    };
    std::string_view line;
    while (in.Next(&line)) {
        line = kfile::StripNewline(line);
        if (kfile::IsSectionLine(line)) {
            // The previous task has to be built before the name is overwritten and the hash
            // cleared below.
            if (active && !flush()) return -1;
            // Stays false if the new header cannot be parsed, so its key lines are skipped and not
            // added to the task before it.
            active = false;
            if (!copy.Assign(line)) {
                KLIB_ERR(ERR_OUT_OF_MEMORY);
                return -1;
            }
            // A header without a name leaves its key lines to nobody.
            if (KESTShareParseSectionName(copy.c_str(), name, sizeof name) != 0 || name[0] == '\0') {
                BkpSyslog(0, 0, "%s:%d Failed to parse section name[%s], errno=[0x%04X]", KLIB_SRC, __LINE__,
                          copy.c_str(), KLIBCErrGet());
                continue;
            }
            // Without this, keys that the new task lacks would keep the previous task's values.
            KLIBCSzHashClear(hash.p);
            active = true;
            continue;
        }
        if (!active) continue;
        std::string_view trimmed;
        if (!kfile::Trim(line, &scratch, &trimmed) || !copy.Assign(trimmed)) {
            BkpSyslog(0, 0, "%s:%d KLIBCStrTrimSpace() failed! szInput[%.*s], errno=[0x%04X]", KLIB_SRC, __LINE__,
                      static_cast<int>(UpToEq(line).size()), UpToEq(line).data(), KLIBCErrGet());
            KLIB_ERR(ERR_OUT_OF_MEMORY);
            return -1;
        }
        // Points at copy from here on, because the Trim calls below use scratch again.
        trimmed = copy.view();
        if (trimmed.empty()) continue;
        size_t eq = trimmed.find('=');
        std::string_view k, v;
        // Splits at the first '=' only: "a = b=c" gives the key "a" and the value "b=c". The key
        // is copied out before scratch serves the value. An empty key is refused.
        bool split = eq != std::string_view::npos && kfile::Trim(trimmed.substr(0, eq), &scratch, &k) &&
                     key.Assign(k) && !key.view().empty() && kfile::Trim(trimmed.substr(eq + 1), &scratch, &v) &&
                     value.Assign(v);
        if (!split) {
            BkpSyslog(0, 0, "%s:%d KLIBCStrSepPair [%.*s] failed!! errno=[0x%04X]", KLIB_SRC, __LINE__,
                      static_cast<int>(UpToEq(trimmed).size()), UpToEq(trimmed).data(), KLIBCErrGet());
            // A line that does not split costs only itself; the task goes on with its other keys.
            continue;
        }
        if (KLIBCSzHashSetValue(&hash.p, key.c_str(), value.c_str()) < 0) {
            BkpSyslog(0, 0, "%s:%d KLIBCSzHashSetValue() failed. errno=[0x%04X]", KLIB_SRC, __LINE__, KLIBCErrGet());
            return -1;
        }
    }
    // Next returns false at the end and on a read error alike, so a cut-off file must be told
    // apart before the last task is built.
    if (in.Failed()) {
        KLIB_ERR(in.OutOfMemory() ? ERR_OUT_OF_MEMORY : ERR_READ_FAILED);
        return -1;
    }
    // No header follows the last section, so its record is built here.
    if (active && !flush()) return -1;
    // No record: no array either, which a free-all of count 0 would leave behind.
    if (tasks.built == 0) return 0;
    *pppConf = tasks.pp;
    // The caller owns the array now; clearing the pointer keeps the destructor off it.
    tasks.pp = nullptr;
    return tasks.built;
}
