/*
 * Maps a lock id to its key file, from which KESTSpaceLock derives the semaphore key with ftok. An
 * id outside the table gives null, which KESTSpaceLock reports as ERR_BAD_PARAMETERS.
 */
#include "space_internal.h"

namespace kspace {

const char *SpaceLockPathGet(uint32_t id)
{
    // Searched in this order; every program on the unit keys its sets by these files.
    static const struct {
        uint32_t id;
        // A program with another path here would get another semaphore set and no longer exclude
        // the rest. The strings are static: callers must not free them.
        const char *path;
    } kLocks[] = {
        {SPACE_LOCK_BATCH, SPACE_LOCK_FOLDER "/action_batch.lock"},
        {SPACE_LOCK_SERVICE, SPACE_LOCK_FOLDER "/action_service.lock"},
        {SPACE_LOCK_LVM_VG, SPACE_LOCK_FOLDER "/action_lvm_vg.lock"},
        {SPACE_LOCK_ISCSI_PROGRESS, SPACE_LOCK_FOLDER "/action_iscsi_progress.lock"},
        {SPACE_LOCK_ISCSI_LUN_CONF, SPACE_LOCK_FOLDER "/action_iscsi_lun_conf.lock"},
        {SPACE_LOCK_ISCSI_TRG_CONF, SPACE_LOCK_FOLDER "/action_iscsi_trg_conf.lock"},
        {SPACE_LOCK_ISCSI_MAPPING_CONF, SPACE_LOCK_FOLDER "/action_iscsi_mapping_conf.lock"},
        {SPACE_LOCK_ISCSI_ACL_CONF, SPACE_LOCK_FOLDER "/action_iscsi_acl_conf.lock"},
        {SPACE_LOCK_LUNBKPFILE_CONF, SPACE_LOCK_FOLDER "/action_lunbkpfile_conf.lock"},
    };
    for (const auto &row : kLocks)
        if (row.id == id)
            return row.path;
    return nullptr;
}

}  // namespace kspace
