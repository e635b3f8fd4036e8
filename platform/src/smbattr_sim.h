// The host simulation of the appliance kernel's SMB attributes: extended
// attributes of the inode, and the control files of plat_smbattr.h.
#pragma once
#include <cstdint>
#include <string>

namespace kplat {

constexpr const char *kSmbAttrName = "trusted.kest.smbattr";
constexpr const char *kSmbTimeName = "trusted.kest.smbtime";

// True when KPLAT_DIR "/smbattr_off" makes this a kernel without the extensions.
bool SmbAttrOff();
// Logs the call; false with errno set when a fault line names op.
bool SmbAttrEnter(const char *op, const std::string &target, uint32_t value);
// The descriptor's path, for the call log.
std::string FdName(int fd);
// 4-byte big-endian values; a missing attribute reads 0.
int SmbXattrGet(const char *path, int fd, const char *name, uint32_t *value);
int SmbXattrSet(const char *path, int fd, const char *name, uint32_t value);

} // namespace kplat
