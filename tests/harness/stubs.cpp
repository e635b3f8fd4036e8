/*
 * Copies a built stub library to its target path with mode 0755, throwing when it is missing or
 * empty.
 */
#include <stdexcept>

#include "harness.h"

namespace harness {

void InstallStubLibrary(const std::string& built, const std::string& target)
{
    std::string bytes = ReadFile(built);
    if (bytes.empty()) throw std::runtime_error("stub library not built: " + built);
    WriteFile(target, bytes, 0755);
}

}  // namespace harness
