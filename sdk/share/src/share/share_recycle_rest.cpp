/*
 * Decides whether the rest of a path lies in a "#recycle" folder, at the top or, for homes, below
 * the leading user folders.
 */
#include "share/share_internal.h"

namespace {

constexpr std::string_view kRecycle = "#recycle";

// The text after the first n components; false when there are fewer.
bool SkipComponents(std::string_view &rest, int n)
{
    for (int i = 0; i < n; ++i) {
        size_t slash = rest.find('/');
        if (slash == std::string_view::npos) return false;
        rest.remove_prefix(slash + 1);
    }
    return true;
}

} // namespace

bool kshare::RecycleRestIsInBin(std::string_view rest, bool fHomes)
{
    if (BeginsWithComponent(rest, kRecycle)) return true;
    if (!fHomes) return false;
    if (rest.substr(0, 4) == "@DH-") {
        // SkipComponents shortens its argument even when it fails, hence the copy.
        // "@DH-x/0/ann/#recycle" leaves "#recycle" after three components.
        std::string_view below = rest;
        if (SkipComponents(below, 3) && BeginsWithComponent(below, kRecycle)) return true;
    }
    std::string_view second = rest;
    return SkipComponents(second, 1) && BeginsWithComponent(second, kRecycle);
}
