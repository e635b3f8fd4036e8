/*
 * Fills the layer device fields of a whole list of spaces from one read of the status file.
 * EntriesRead maps SPACE devices to their raw entries under the shared lock. LayersFillAll then
 * looks the spaces up and parses just the entries they need.
 */
#include <cerrno>
#include <string>
#include <syslog.h>
#include <unistd.h>
#include <unordered_map>

#include "kest/err.h"
#include "vspace_internal.h"

namespace {

// The entries of the file by SPACE device, the first line of each device
// winning as in a lookup by device. False when the file could not be read
// (absent: true, no entries).
bool EntriesRead(std::unordered_map<std::string, std::string> *byDevice)
{
    // Checked before locking: an absent file means no layers and needs no lock.
    int present = kvspace::StatusFileCheck(KLIB_SRC, VSPACE_LAYER_STATUS_FILE);
    if (present <= 0)
        return present == 0;
    FILE *lock = nullptr;
    if (KESTVirtualSpaceLayerLock(VSPACE_LAYER_LOCK_SHARED, &lock) != 0) {
        KLIB_ERR(ERR_LOCK_FAILED);
        return false;
    }
    bool ok = true;
    int fd = kvspace::StatusFileOpen(KLIB_SRC, VSPACE_LAYER_STATUS_FILE);
    if (fd >= 0) {
        kfile::LineReader in(fd);
        std::string_view line, space, entry;
        while (in.Next(&line))
            if (kvspace::DeviceLineCut(line, &space, &entry))
                byDevice->emplace(std::string(space), std::string(entry));
        ok = !in.Failed() && !in.OutOfMemory();
        if (!ok)
            KLIB_ERR(ERR_READ_FAILED);
        close(fd);
    } else if (errno != ENOENT) {
        // ENOENT is left as success: the file went away after the check above, which again means
        // no entries.
        ok = false;
    }
    KESTVirtualSpaceLayerUnlock(&lock);
    return ok;
}

}  // namespace

namespace kvspace {

int LayersFillAll(const char *szSrc, SPACE_INFO *pList)
{
    std::unordered_map<std::string, std::string> byDevice;
    const bool read = EntriesRead(&byDevice);
    KLIBSZHASH *pHash = read ? KLIBCSzHashAlloc(1024) : nullptr;
    int rc = read && pHash != nullptr ? 0 : -1;
    for (SPACE_INFO *s = pList; s != nullptr; s = s->next) {
        // Cleared even when the read failed, so no stale device name stays in the list.
        s->top_layer_device[0] = '\0';
        s->snapshot_origin_device[0] = '\0';
        if (rc == 0) {
            auto it = byDevice.find(s->device);
            if (it == byDevice.end())
                continue;  // no line: no layers
            KLIBCSzHashClear(pHash);
            if (KESTVirtualSpaceLayerEntryParse(it->second.c_str(), &pHash, nullptr) == 0) {
                VSpaceInfoDevFill(pHash, s);
                continue;
            }
        }
        // An entry that fails to parse is logged but leaves rc at 0; a failed read or allocation
        // gives -1 and is logged for each space.
        syslog(LOG_ERR, "%s:%d failed to check virtual space. [0x%04X %s:%d]", szSrc, __LINE__, KLIBCErrGet(),
               KLIBCErrGetFile(), KLIBCErrGetLine());
    }
    KLIBCSzHashFree(pHash);
    return rc;
}

}  // namespace kvspace
