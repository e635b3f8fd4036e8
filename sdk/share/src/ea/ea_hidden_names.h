// The hidden working directories, in the order callers see them.
#pragma once
#include <array>

namespace eahidden {

constexpr std::array<const char *, 3> kNames = {"@eaDir", "@tmp", ".TarvenikWorkingDirectory"};

} // namespace eahidden
