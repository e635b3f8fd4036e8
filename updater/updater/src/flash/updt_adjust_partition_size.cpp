/*
 * Settles partitions that are short of erase blocks by taking blocks from those with some to
 * spare, then turns the block counts into new starts and sizes. Only the records change here, not
 * the flash. The second pass relies on the deltas the first has left.
 */
#include <cstring>
#include <syslog.h>

#include "kest/err.h"
#include "updt_flash_internal.h"

static bool CanGive(const UPDTPATCHINFO &rec)
{
    return rec.part != nullptr && !IsFixedPartition(rec.part) &&
           (rec.file == nullptr || strcmp(rec.file, "RedBoot.msys") != 0);
}

int ErrUPDTAdjustPartitionSize(UPDTPATCHINFO *pPatch, int nPatch)
{
    if (pPatch == nullptr || nPatch < 1) {
        syslog(LOG_ERR, "%s(%d): parameter error", __func__, __LINE__);
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    for (int i = 0; i < nPatch; ++i) {
        // A fixed partition cannot grow: the blocks would never reach it.
        if (pPatch[i].balance < 0 && IsFixedPartition(pPatch[i].part)) {
            syslog(LOG_ERR, "%s(%d): negative balance", __func__, __LINE__);
            KLIB_ERR(ERR_NOT_ENOUGH_SPACE);
            return -1;
        }
        while (pPatch[i].balance < 0) {
            int donor = -1;
            // The richest donor gives one block per round, the lower index winning a tie: balances
            // -2, 3, 2 end as 0, 1, 2, with deltas +2, -2, 0.
            for (int j = 0; j < nPatch; ++j)
                if (j != i && CanGive(pPatch[j]) && (donor < 0 || pPatch[j].balance > pPatch[donor].balance))
                    donor = j;
            if (donor < 0 || pPatch[donor].balance < 1) {
                syslog(LOG_ERR, "%s(%d): negative balance", __func__, __LINE__);
                KLIB_ERR(ERR_NOT_ENOUGH_SPACE);
                return -1;
            }
            pPatch[donor].balance -= 1;
            pPatch[donor].delta -= 1;
            pPatch[i].balance += 1;
            pPatch[i].delta += 1;
        }
    }
    const int64_t ebs = gUpdt.eraseBlockSize;
    int64_t offset = 0;  // erase blocks the partitions so far have moved by
    for (int i = 0; i < nPatch && pPatch[i].part != nullptr; ++i) {
        UPDTPATCHINFO &rec = pPatch[i];
        if (IsFixedPartition(rec.part) || (offset == 0 && rec.delta == 0))
            continue;
        rec.fneedupdate = 1;
        // The start moves by the earlier deltas only, so the own delta is added afterwards: with
        // deltas +1, 0, -1, the second record shifts one block and the third starts one later but
        // ends where it did.
        rec.start = uint32_t(int64_t(rec.start) + offset * ebs);
        rec.size = uint32_t(int64_t(rec.size) + int64_t(rec.delta) * ebs);
        offset += rec.delta;
    }
    return 0;
}
