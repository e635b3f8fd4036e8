// Shared by the virtual-space layer sources: the layer table, the trusted
// opening of the status file and the scan of its lines.
#pragma once

#include <string_view>

#include "kest/plat_flashcache.h"
#include "kest/vspace.h"
#include "kestcore/file_lines.h"

namespace kvspace {

// The layer table, rows in stacking order, ended by an all-zero row. Every
// walk reaches it through here.
const VSPACE_LAYER_OP *LayerTable();
// Rows of the table before its zero row.
int LayerRowCount();
// Exactly one layer bit that has a row.
bool IsOneLayer(uint32_t type);

// The row of a layer name, or NULL (SPACE, REFERENCE, unknown names).
const VSPACE_LAYER_OP *RowByName(std::string_view name);

// Records a layer that came up on szDev in the hash (REFERENCE, SPACE and the
// row's name) and copies szDev to out when out is given: 0 or -1.
int LayerRecord(const VSPACE_LAYER_OP *pRow, SPACE_INFO *pSpace, const char *szDev, KLIBSZHASH **ppHash, char *szOut,
                int cbOut);

// Copies a layer device into out: 0, or -1 with ERR_BUFFER_TOO_SMALL when it
// does not fit whole (a cut device path names another device).
int DevCopy(const char *szDev, char *szOut, int cbOut);

// After a layer was created or deleted: brings the layers above it back on
// szDevice through a buffer of its own, then hands the new top device to out
// (when given). Only a failed reload is logged, under szSrc, as such; an out
// too small for the device is left empty with ERR_BUFFER_TOO_SMALL.
void LayersReloadAbove(const char *szSrc, uint32_t type, const char *szDevice, const char *szUuid,
                       SPACE_INFO *pSpace, KLIBSZHASH *pHash, char *szOut, int cbOut);

// What another user put at szFile in /tmp (a folder, a link, anything not a
// regular file of root) is moved aside (logged under szSrc), so that a fresh
// file can take its place: true when moved.
bool ForeignMoveAside(const char *szSrc, const char *szFile);

// A status file is used only when it is a regular file of root that only root
// may write; another user's entry is moved aside first and counts as absent. 1 present and accepted, 0 absent, -1 refused (logged under szSrc,
// ERR_ACCESS_DENIED) or not examinable (ERR_SYSTEM).
int StatusFileCheck(const char *szSrc, const char *szFile);
// Opened for reading without following a link, then checked as above: the
// descriptor, or -1 with errno ENOENT (absent; nothing logged or recorded),
// EACCES (refused: logged, ERR_ACCESS_DENIED) or another errno.
int StatusFileOpen(const char *szSrc, const char *szFile);

// The entry text of a status line "uuid=\"entry\"\n": from after the first
// '=' (and its opening quote), without the newline and then the closing
// quote, each when present. False for a line without '='.
bool StatusEntryCut(std::string_view line, std::string_view *entry);

// A status line as the lookup by device reads it: the SPACE value (from
// "SPACE:" after the first `="` to the next ',') and the entry (from after
// that quote to before the line's last quote). False for a line that does
// not qualify.
bool DeviceLineCut(std::string_view line, std::string_view *space, std::string_view *entry);

// Fills top_layer_device and snapshot_origin_device of every record of the
// chain from one read of the status file under one shared lock, as
// KESTVirtualSpaceInfoCheck does per record: 0, or -1 when the file could not
// be read (each record then logged under szSrc and left with empty fields).
int LayersFillAll(const char *szSrc, SPACE_INFO *pList);

// Calls each(entry) for every line with an entry, in file order, until it
// answers false. False when reading failed or memory ran out.
template <typename F>
bool StatusEntriesScan(int fd, F each)
{
    kfile::LineReader in(fd);
    std::string_view line, entry;
    while (in.Next(&line)) {
        if (StatusEntryCut(line, &entry) && !each(entry))
            return true;
    }
    return !in.Failed() && !in.OutOfMemory();
}

// Opens the status file for reading under the exclusive lock and calls
// each(hash) with the entry of every line parsed into one emptied hash, until
// it answers false; a damaged line is logged under szSrc and passed over.
// 0 once read; -1 with the error record: ERR_NOT_FOUND (no file),
// ERR_ACCESS_DENIED (refused), ERR_OUT_OF_MEMORY, ERR_READ_FAILED, ERR_SYSTEM.
int ParsedEntriesScanFn(const char *szSrc, bool (*each)(void *ctx, KLIBSZHASH *pHash), void *ctx);
template <typename F>
int ParsedEntriesScan(const char *szSrc, F each)
{
    return ParsedEntriesScanFn(
        szSrc, [](void *ctx, KLIBSZHASH *pHash) { return (*static_cast<F *>(ctx))(pHash); }, &each);
}

}  // namespace kvspace

namespace kvspace {

// The flash-cache library for one operation: loaded on the first lookup,
// closed when the operation ends. A symbol that cannot be had logs "Failed
// to dlopen [symbol] of [library]" under the operation's source name.
class FlashCacheLib {
public:
    explicit FlashCacheLib(const char *szSrc) : src_(szSrc) {}
    ~FlashCacheLib();
    FlashCacheLib(const FlashCacheLib &) = delete;
    FlashCacheLib &operator=(const FlashCacheLib &) = delete;
    template <typename F>
    F Get(const char *szSymbol)
    {
        return reinterpret_cast<F>(Symbol(szSymbol));
    }
    // The statistics of a flash-cache device: the library's answer (> 0
    // found), -1 without the function. StatFree releases them when it can.
    int StatGet(const char *szDevice, KESTFLASHCACHESTAT **ppStat);
    void StatFree(KESTFLASHCACHESTAT **ppStat);
    // A new cache of kib on ssd in front of device, its device in out: 0, -1
    // (ERR_SYSTEM).
    int Create(const char *szSsd, const char *szDevice, uint64_t kib, const uint32_t values[4], char szOut[128]);

private:
    void *Symbol(const char *szSymbol);
    const char *src_;
    void *handle_ = nullptr;
};

}  // namespace kvspace

namespace kvspace {

// The process's HA library state: the handle (NULL while not loaded) and
// whether a call closes it after use (set until the library was loaded).
struct HaLib {
    void *handle = nullptr;
    bool closeAfterUse = true;
};
HaLib &HaLibState();
// A function of the HA library for one call, or NULL after its log line
// (under szSrc); HaAfterUse closes the library when it is not to stay.
void *HaFunctionGet(const char *szSrc, const char *szSymbol);
void HaAfterUse();
// The space's DRBD device into out (128 bytes): 0, or -1 after the
// "failed to get drbd dev name" line under szSrc.
int HaDrbdNameGet(const char *szSrc, SPACE_INFO *pSpace, const char *szUnder, char *szOut);

}  // namespace kvspace
