// The host simulation of the appliance kernel's SMB attributes: extended
// attributes of the inode, and the control files of plat_smbattr.h.
#pragma once
#include <cstdint>
#include <string>

namespace kplat {

// Both words in one attribute (attribute bits, then time stamp).
constexpr const char *kSmbName = "trusted.kest.smb";
struct SmbWords {
    uint32_t attr = 0, time = 0;
};

// Starts a call on szPath (or, when NULL, on descriptor fd): logs it, and
// answers 1 (a kernel with the extensions), 0 (one without: KPLAT_DIR
// "/smbattr/off"), or -1 with errno set when a fault line names op.
int SmbAttrEnter(const char *op, const char *szPath, int fd, uint32_t value);
// 8 bytes, big-endian; a missing attribute reads both words 0.
int SmbXattrGet(const char *path, int fd, SmbWords *pWords);
int SmbXattrSet(const char *path, int fd, const SmbWords &words);

} // namespace kplat
