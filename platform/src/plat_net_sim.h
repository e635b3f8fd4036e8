// Host simulation of the interface requests (see kest/plat_net.h for its files).
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace kplat::net {

// Appends "<op>[ <name>]" to the call record.
void Record(const char *op, const char *szName);
// The words after <op> on the first line of the interface's hook file that
// starts with it; nothing when there is no such file or line (or the name
// could not be a file name).
std::optional<std::vector<std::string>> Hook(const char *szName, const char *op);
// Fills ifr_name; false with EINVAL when the name does not fit.
bool CopyName(char *dst, size_t cb, const char *szName);

}  // namespace kplat::net
