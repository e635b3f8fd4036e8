/*
 * Updates a space's stored cache configuration when its reference path or array UUID changes. The
 * record is found in a freshly loaded set, its words are replaced in memory and it is saved; only
 * then is the entry under the old UUID deleted, so a failed save does not lose it. A new UUID is
 * also written to the SSD-cache space's super block, where problems are logged without failing the
 * call.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <syslog.h>

#include "kest/err.h"
#include "kest/plat_flashcache.h"
#include "vspace_internal.h"

namespace {

// Bits of the flags field, which may both be set in one call.
constexpr uint32_t kNewReference = 0x1;
constexpr uint32_t kNewUuid = 0x2;

// The SSD-cache space's super block gets the cached array's new uuid as its path.
void FcSsdBlockUpdate(SPACE_INFO *pSpace, const char *szNewUuid)
{
    SPACE_SSD_CACHE_KEY key = {pSpace->path, pSpace->device, nullptr};
    SPACE_INFO *ssds = nullptr;
    // The lookup gives a list, of which the first space is the one updated.
    if (KESTSpaceSSDCacheInfoGet(&key, &ssds) != 0 || ssds == nullptr) {
        syslog(LOG_ERR, "%s:%d failed to get SSD Space by space path [%s]", KLIB_SRC, __LINE__, pSpace->path);
        return;
    }
    // The block is read, changed in one field and written back whole, so its other fields keep
    // their values.
    KEST_BLOCK *block = KESTSpaceBlockAlloc();
    if (block == nullptr) {
        syslog(LOG_ERR, "%s:%d failed to alloc SSD kestblock for space path [%s]", KLIB_SRC, __LINE__, pSpace->path);
    } else if (KESTSpaceBlockGet(ssds, block) != 1) {
        syslog(LOG_ERR, "%s:%d failed to get SSD kestblock of SSD space path [%s]", KLIB_SRC, __LINE__,
               pSpace->path);
    } else {
        // A UUID longer than the field is cut to fit and still terminated.
        snprintf(block->path, sizeof block->path, "%s", szNewUuid);
        if (KESTSpaceBlockSet(ssds, block) != 0)
            syslog(LOG_ERR, "%s:%d failed to set SSD kestblock of SSD space path [%s]", KLIB_SRC, __LINE__,
                   pSpace->path);
    }
    KESTSpaceBlockFree(block);
    KESTSpaceInfoListFree(ssds);
}

// Replaces a word with a copy; the old text stays the library's.
bool FcWordSet(char **ppWord, const char *szText)
{
    // Copied before the word is touched, so the record keeps its old text when memory runs out.
    char *copy = strdup(szText);
    if (copy == nullptr) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return false;
    }
    *ppWord = copy;
    return true;
}

}  // namespace

int FlashCache_Change(const VSPACE_CHANGE_INPUT *pIn)
{
    // Zero flags is an error, whereas flags with neither known bit, such as 0x4, is a success with
    // nothing to do.
    if (pIn == nullptr || pIn->space == nullptr || pIn->flags == 0) {
        syslog(LOG_ERR, "%s:%d bad parameters", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if ((pIn->flags & (kNewReference | kNewUuid)) == 0)
        return 0;
    // The arguments each flag needs are checked before anything is loaded or changed.
    if ((pIn->flags & kNewReference) != 0 && pIn->newReference == nullptr) {
        syslog(LOG_ERR, "%s:%d bad parameters, please provide szNewReferencePath", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if ((pIn->flags & kNewUuid) != 0 && (pIn->oldArrayUuid == nullptr || pIn->newArrayUuid == nullptr)) {
        syslog(LOG_ERR, "%s:%d bad parameters, please provide RAID UUID (old: %s, new: %s)", KLIB_SRC, __LINE__,
               pIn->oldArrayUuid != nullptr ? pIn->oldArrayUuid : "",
               pIn->newArrayUuid != nullptr ? pIn->newArrayUuid : "");
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    auto *set = static_cast<KESTFLASHCACHECONF *>(FlashCache_ConfigGet());
    if (set == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to get cache config", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_NOT_FOUND);
        return -1;
    }
    // This space's own record, never simply the first of the set.
    char *uuid = (pIn->flags & kNewUuid) != 0 ? strdup(pIn->oldArrayUuid) : KESTSpaceUUIDGet(pIn->space);
    void *found = nullptr;
    // When the UUID is changing, the key is the old one, because the stored record is still filed
    // under it; otherwise it is the space's current UUID.
    VSPACE_CONF_SEARCH_INPUT search = {uuid, pIn->space, set};
    KESTFLASHCACHECONF *rec = nullptr;
    // A null uuid skips the search, so a failed copy or UUID lookup ends as a record not found.
    if (uuid != nullptr && FlashCache_ConfSearch(&search, &found) == 1)
        rec = static_cast<KESTFLASHCACHECONF *>(found);
    free(uuid);
    int result = -1;
    bool uuidChanged = false;
    kvspace::FlashCacheLib lib(KLIB_SRC);
    if (rec == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to get cache config", KLIB_SRC, __LINE__);
        KLIB_ERR(ERR_NOT_FOUND);
    } else if ((pIn->flags & kNewReference) != 0 && !FcWordSet(&rec->reference, pIn->newReference)) {
        // out of memory
    } else {
        bool ok = true;
        if ((pIn->flags & kNewUuid) != 0) {
            FcSsdBlockUpdate(pIn->space, pIn->newArrayUuid);
            // If old and new UUID are the same, the word is left alone and uuidChanged stays
            // false. Otherwise the deletion by old UUID further down would remove the record just
            // saved.
            if (rec->uuid == nullptr || strcmp(rec->uuid, pIn->newArrayUuid) != 0) {
                ok = FcWordSet(&rec->uuid, pIn->newArrayUuid);
                uuidChanged = ok;
            }
        }
        // A missing library function is treated like a failed save.
        auto configSet = lib.Get<KESTFLASHCACHECONFIGSETFN>("KESTFlashCacheConfigSet");
        if (!ok) {
            // out of memory
        } else if (configSet == nullptr || configSet(rec) < 0) {
            syslog(LOG_ERR, "%s:%d failed to remove cache config %s", KLIB_SRC, __LINE__,
                   rec->device != nullptr ? rec->device : "");
            KLIB_ERR(ERR_SYSTEM);
        } else {
            result = 0;
        }
    }
    // Saving under the new UUID leaves the old entry behind, so it is removed here, after the save
    // has succeeded.
    if (result == 0 && uuidChanged) {
        auto configDelete = lib.Get<KESTFLASHCACHECONFIGDELETEFN>("KESTFlashCacheConfigDelete");
        KESTFLASHCACHESELECTOR old = {KESTFLASHCACHE_BY_UUID, 0, 0, pIn->oldArrayUuid, nullptr};
        // Only logged, as the new record is already stored and the change itself has succeeded.
        if (configDelete == nullptr || configDelete(&old) < 0)
            syslog(LOG_ERR, "%s:%d failed to remove cache config by space UUID [%s]", KLIB_SRC, __LINE__,
                   pIn->oldArrayUuid);
    }
    // rec points into this set, so the set is released only after its last use.
    FlashCache_ConfigFree(set);
    return result;
}
