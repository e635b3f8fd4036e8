/*
 * Finds the entry of one space in a layer status file, by uuid or by device, and parses it into a
 * hash, a list or both. The file is read under the shared lock, and the entry is copied into a
 * string before the descriptor is closed. The error code ERR_NOT_FOUND lets callers such as
 * KESTVirtualSpaceInfoCheck tell a space without layers from a real failure.
 */
#include <cerrno>
#include <string>
#include <string_view>
#include <syslog.h>
#include <unistd.h>

#include "kest/err.h"
#include "kestcore/file_lines.h"
#include "vspace_internal.h"

namespace {

constexpr size_t kEntryMax = 1024;  // the value buffer of a lookup by uuid

// The value of the first key line of szUuid, read as key=value files are
// read: 1 found, 0 absent, -1 (error code in *pErr).
int EntryByUuid(int fd, const char *szUuid, std::string *entry, uint32_t *pErr)
{
    kfile::LineReader in(fd);
    kfile::Buf scratch, valueBuf;
    std::string_view line, raw, value;
    kfile::KeyPiece kp;
    bool oom = false;
    while (in.Next(&line)) {
        if (kfile::IsComment(line))
            continue;
        // False means either another key or no memory; oom tells them apart.
        if (!kfile::IsKeyLine(line, szUuid, &kp, &scratch, &oom)) {
            if (oom)
                break;
            continue;
        }
        // A matching key without a value counts as absent and ends the search; later lines are not
        // tried.
        if (!kfile::RawValue(line, kp, &raw))
            return 0;
        if (!kfile::Trim(raw, &valueBuf, &value)) {
            oom = true;
            break;
        }
        // Room is kept for a terminator: 1023 characters pass, 1024 are refused.
        if (value.size() >= kEntryMax) {
            *pErr = ERR_BUFFER_TOO_SMALL;
            return -1;
        }
        entry->assign(value);
        return 1;
    }
    // Next also returns false on errors, so the end of the loop alone does not prove the key
    // absent.
    if (oom || in.OutOfMemory()) {
        *pErr = ERR_OUT_OF_MEMORY;
        return -1;
    }
    if (in.Failed()) {
        *pErr = ERR_READ_FAILED;
        return -1;
    }
    return 0;
}

// The first line whose SPACE value is the device.
bool EntryByDevice(int fd, std::string_view device, std::string *entry)
{
    kfile::LineReader in(fd);
    std::string_view line, space, body;
    while (in.Next(&line)) {
        // The whole device name must match; a prefix is not enough.
        if (kvspace::DeviceLineCut(line, &space, &body) && space == device) {
            entry->assign(body);
            return true;
        }
    }
    return false;
}

}  // namespace

// The uuid wins when the key has both. A caller's hash must already be allocated, while ppHash and
// ppList themselves may be null.
int KESTVirtualSpaceLayerGet(const char *szFile, const VSPACE_LAYER_KEY *pKey, KLIBSZHASH **ppHash,
                             VSPACE_LAYER_ENTRY **ppList)
{
    if (szFile == nullptr || pKey == nullptr || (pKey->uuid == nullptr && pKey->device == nullptr) ||
        (ppHash != nullptr && *ppHash == nullptr)) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // Checked before locking, so a missing file is answered without touching the lock.
    int present = kvspace::StatusFileCheck(KLIB_SRC, szFile);
    if (present <= 0) {
        if (present == 0)
            KLIB_ERR(ERR_NOT_FOUND);
        return -1;
    }
    FILE *lock = nullptr;
    if (KESTVirtualSpaceLayerLock(VSPACE_LAYER_LOCK_SHARED, &lock) != 0) {
        KLIB_ERR(ERR_LOCK_FAILED);
        return -1;
    }
    int rc = -1;
    std::string entry;
    // The file may have gone since the check: KESTVirtualSpaceLayerDelete unlinks it under the
    // exclusive lock.
    int fd = kvspace::StatusFileOpen(KLIB_SRC, szFile);
    if (fd < 0) {
        if (errno != EACCES) {
            if (pKey->uuid == nullptr)
                syslog(LOG_ERR, "%s:%d failed to fopen [%s], errno=%m", KLIB_SRC, __LINE__, szFile);
            KLIB_ERR(ERR_NOT_FOUND);
        }
    } else if (pKey->uuid != nullptr) {
        uint32_t err = 0;
        int found = EntryByUuid(fd, pKey->uuid, &entry, &err);
        if (found < 0) {
            // Set before the log line, which prints the current code.
            KLIB_ERR(err);
            syslog(LOG_ERR, "%s:%d failed to get key (%s) from %s. [0x%04X %s:%d]", KLIB_SRC, __LINE__,
                   pKey->uuid, szFile, KLIBCErrGet(), KLIBCErrGetFile(), KLIBCErrGetLine());
        } else if (found == 0) {
            KLIB_ERR(ERR_NOT_FOUND);
        } else {
            rc = 0;
        }
    } else if (EntryByDevice(fd, pKey->device, &entry)) {
        rc = 0;
    } else {
        KLIB_ERR(ERR_NOT_FOUND);
    }
    if (fd >= 0)
        close(fd);
    if (rc == 0)
        rc = KESTVirtualSpaceLayerEntryParse(entry.c_str(), ppHash, ppList);
    // Reached by every path after the lock was taken, found or not.
    KESTVirtualSpaceLayerUnlock(&lock);
    return rc;
}
