// Splitting a path into parent and entry name, and the length rule of the
// working-file path builders.
#pragma once
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "kest/err.h"

namespace eapath {

constexpr size_t kPathMax = 4096; // PATH_MAX of the appliance, terminator included

struct Split {
    std::string_view parent; // up to and including the last '/'; empty without one
    std::string_view name;   // after it
};

// One trailing '/' is ignored.
inline std::string_view Trimmed(std::string_view path)
{
    if (!path.empty() && path.back() == '/') path.remove_suffix(1);
    return path;
}

inline Split SplitPath(std::string_view path)
{
    path = Trimmed(path);
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {std::string_view(), path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// A result of len characters and its terminator fit the caller's buffer and
// the system's path limit.
inline bool Fits(size_t len, int outSize)
{
    return outSize > 0 && len + 1 <= std::min(static_cast<size_t>(outSize), kPathMax);
}

// Appends pieces to a buffer already known to hold them.
class Writer {
public:
    explicit Writer(char *out) : m_out(out) {}
    Writer &operator<<(std::string_view s)
    {
        if (!s.empty()) std::memcpy(m_out + m_len, s.data(), s.size());
        m_len += s.size();
        m_out[m_len] = '\0';
        return *this;
    }

private:
    char *m_out;
    size_t m_len = 0;
};

} // namespace eapath
