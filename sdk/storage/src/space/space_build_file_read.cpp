/*
 * Turns one file of key=value settings into a SPACE_BUILD record. The table kBuildKeys drives both
 * halves: SpaceBuildKeysAlloc lists its keys, and SpaceBuildFileRead looks the same keys up in the
 * hash filled from the file, storing each value by its kind. Key list and hash belong to the
 * caller, so one pair can serve several files in turn. A record is handed over only once all its
 * values are stored.
 */
#include <charconv>
#include <cstring>
#include <string_view>
#include <syslog.h>

#include "kest/err.h"
#include "kest/file.h"
#include "kest/str.h"
#include "keststorage/space_build.h"

namespace {

enum class BuildKind { Int, Path, PoolPath, Devices, Disks };

// Stored in this order.
const struct {
    const char *key;
    BuildKind kind;
    int32_t SPACE_BUILD::*field;  // BuildKind::Int only
} kBuildKeys[] = {
    {"pid", BuildKind::Int, &SPACE_BUILD::pid},
    {"path", BuildKind::Path, nullptr},
    {"space_type", BuildKind::Int, &SPACE_BUILD::space_type},
    {"device_type", BuildKind::Int, &SPACE_BUILD::device_type},
    {"step", BuildKind::Int, &SPACE_BUILD::step},
    {"build_task", BuildKind::Int, &SPACE_BUILD::build_task},
    {"is_add_spare", BuildKind::Int, &SPACE_BUILD::is_add_spare},
    {"pool_path", BuildKind::PoolPath, nullptr},
    {"building_devices", BuildKind::Devices, nullptr},
    {"disks", BuildKind::Disks, nullptr},
    {"raid_level", BuildKind::Int, &SPACE_BUILD::raid_level},
};

// from_chars takes no leading blank or plus sign. "12x" parses as 12 but stops at the x, short of
// the end, so it gives 0; 2147483648 overflows and gives 0 too.
int32_t BuildInt(const char *szValue)
{
    // Anything but a whole decimal number in range reads as 0.
    std::string_view v(szValue);
    int32_t n = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    return ec == std::errc() && end == v.data() + v.size() ? n : 0;
}

template <size_t N>
bool BuildText(char (&field)[N], const char *szValue)
{
    // Never cut: a cut path names another space.
    size_t len = strlen(szValue);
    // The terminator needs a byte as well: with N of 8, seven characters fit and eight are
    // refused.
    if (len >= N)
        return false;
    memcpy(field, szValue, len + 1);
    return true;
}

// A failed split is only logged, so the record is still returned.
void BuildList(KLIBSZLIST **ppList, const char *szValue)
{
    if (KLIBCStrTok(szValue, ",", ppList) < 0)
        syslog(LOG_DEBUG, "%s:%d Failed to KLIBCStrTok, val='%s'", KLIB_SRC, __LINE__, szValue);
}

}  // namespace

namespace kstor {

// The caller frees the list. Null when it cannot be built whole, never a partial list.
KLIBSZLIST *SpaceBuildKeysAlloc()
{
    KLIBSZLIST *pKeys = KLIBCSzListAlloc(1024);
    if (pKeys == nullptr)
        return nullptr;
    for (const auto &row : kBuildKeys) {
        if (KLIBCSzListPush(&pKeys, row.key) < 0) {
            KLIBCSzListFree(pKeys);
            return nullptr;
        }
    }
    return pKeys;
}

// Returns 1 with a record the caller must free, 0 for a skipped file, -1 when memory runs out or
// the record cannot be allocated. *ppRecord is null unless 1 is returned.
int SpaceBuildFileRead(const char *szPath, const KLIBSZLIST *pKeys, KLIBSZHASH **ppHash,
                       SPACE_BUILD **ppRecord)
{
    *ppRecord = nullptr;
    // Values left from an earlier file would otherwise fill in for keys this one lacks.
    KLIBCSzHashClear(*ppHash);
    int found = KLIBCFileGetKeys(szPath, pKeys, ppHash, "=");
    if (found < 0 && KLIBCErrGet() == ERR_OUT_OF_MEMORY)
        return -1;
    if (found <= 0) {
        // A builder writes its file after creating it: skipped, not fatal.
        syslog(LOG_DEBUG, "%s:%d Failed to alloc open %s, errno=%m", KLIB_SRC, __LINE__, szPath);
        if (found < 0 && KLIBCErrGet() == ERR_OPEN_FAILED)
            KLIB_ERR(ERR_NOT_EXIST);
        return 0;
    }
    SPACE_BUILD *pRecord = KESTSpaceBuildFileObjectAlloc();
    if (pRecord == nullptr) {
        syslog(LOG_DEBUG, "%s:%d Failed to alloc space building object, errno=%m", KLIB_SRC, __LINE__);
        return -1;
    }
    for (const auto &row : kBuildKeys) {
        const char *szValue = KLIBCSzHashGetValue(*ppHash, row.key);
        if (szValue == nullptr)
            continue;  // a missing key leaves its field zero
        bool ok = true;
        switch (row.kind) {
        case BuildKind::Int: pRecord->*row.field = BuildInt(szValue); break;
        case BuildKind::Path: ok = BuildText(pRecord->path, szValue); break;
        case BuildKind::PoolPath: ok = BuildText(pRecord->pool_path, szValue); break;
        case BuildKind::Devices: BuildList(&pRecord->building_devices, szValue); break;
        case BuildKind::Disks: BuildList(&pRecord->disks, szValue); break;
        }
        if (!ok) {
            syslog(LOG_DEBUG, "%s:%d too long %s in %s", KLIB_SRC, __LINE__, row.key, szPath);
            KESTSpaceBuildFileObjectFree(pRecord);
            return 0;
        }
    }
    *ppRecord = pRecord;
    return 1;
}

}  // namespace kstor
