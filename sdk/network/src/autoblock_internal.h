// Helpers shared by the auto-block sources.
#pragma once
#include <sys/types.h>

#include "kest/autoblock.h"

namespace kautoblock {

// The largest value of each setting; a stored value above reads as it.
inline constexpr int kMaxAttempts = 9999;
inline constexpr int kMaxAttemptMin = 9999999;
inline constexpr int kMaxExpireDay = 9999;

// Opens the path (created with exactly `mode` when the flags hold O_CREAT and
// it is missing) and flocks it, 30 tries a second apart: the descriptor, or
// -1 with the error record set.
int OpenLocked(const char *szPath, int flags, int lockOp, mode_t mode);

// The record's address equals the text (the stored one is read only up to its
// 40 bytes).
bool AddrEquals(const KESTAUTOBLOCKIPREC *pRec, const char *szIP);

// Records written to the output of a running walk are gathered and written in
// large pieces; outside a walk they go straight out. False when a write failed
// (ERR_WRITE_FAILED set).
bool OutRecord(int fd, const KESTAUTOBLOCKIPREC *pRec);
// Gathers the walk's output for fd (fd < 0: nothing) until Flush.
class OutGather {
public:
    explicit OutGather(int fd);
    ~OutGather();
    OutGather(const OutGather &) = delete;
    OutGather &operator=(const OutGather &) = delete;
    // Writes what was gathered; false when a write failed.
    bool Flush();

private:
    bool active_;
};

} // namespace kautoblock
