/*
 * Backs the interface requests with control files: calls are appended to net.calls, and the lines
 * of net/<name> steer the results. In appliance builds Record does nothing and Hook finds nothing,
 * so callers go on to the kernel.
 */
#include "plat_net_sim.h"

#include <cerrno>
#include <cstring>
#include <sstream>

#include "plat_sim.h"

namespace kplat::net {

void Record(const char *op, const char *szName)
{
#ifndef KEST_APPLIANCE
    std::string line = op;
    if (szName != nullptr)
        line += std::string(" ") + szName;
    AppendControl("net.calls", line);
#else
    (void)op;
    (void)szName;
#endif
}

std::optional<std::vector<std::string>> Hook(const char *szName, const char *op)
{
#ifndef KEST_APPLIANCE
    // The name becomes part of a path, so a slash or dot name must not lead out of net/.
    if (szName == nullptr || *szName == '\0' || std::strchr(szName, '/') != nullptr ||
        std::strcmp(szName, ".") == 0 || std::strcmp(szName, "..") == 0)
        return std::nullopt;
    auto text = ReadControl(("net/" + std::string(szName)).c_str());
    if (!text)
        return std::nullopt;
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::string word;
        if (!(in >> word) || word != op)
            continue;
        std::vector<std::string> words;
        while (in >> word)
            words.push_back(word);
        // A line with no further words gives an empty vector, not nullopt, so callers must check
        // the size before indexing.
        return words;
    }
#else
    (void)szName;
    (void)op;
#endif
    return std::nullopt;
}

bool CopyName(char *dst, size_t cb, const char *szName)
{
    // A null name gets length cb and so fails the same test as one too long. The terminator needs
    // room too: a 16-byte field takes 15 characters.
    size_t n = szName != nullptr ? std::strlen(szName) : cb;
    if (n >= cb) {
        errno = EINVAL;
        return false;
    }
    std::memset(dst, 0, cb);
    std::memcpy(dst, szName, n);
    return true;
}

}  // namespace kplat::net
