// Arbitrary text through the "auth users" rules: locate, split and rebuild.
// Besides "no crash": the line found spans lines of the input, a rebuilt
// line is that parameter again and parses back to the same entries, each
// free of ',' and blanks; a list with no entry left is never written empty.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "../sdk/network/src/netbkp/netbkp_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view in(reinterpret_cast<const char *>(data), size);
    std::vector<std::string_view> lines;
    while (!in.empty()) {
        size_t nl = in.find('\n');
        size_t n = nl == std::string_view::npos ? in.size() : nl + 1;
        lines.push_back(in.substr(0, n));
        in.remove_prefix(n);
    }
    knetbkp::AuthUsersAt at;
    if (!knetbkp::AuthUsersLocate(lines, &at)) return 0;
    if (at.count == 0 || at.first + at.count > lines.size()) std::abort();
    // A control byte in the value (other than a tab) is no name any write
    // makes, and the daemon's reading of it is not defined: such a line is
    // left as it stands, not rebuilt.
    for (unsigned char c : at.value)
        if ((c < 0x20 && c != '\t') || c == 0x7f) return 0;
    std::vector<std::string> users = knetbkp::AuthUsersSplit(at.value);
    for (const std::string &u : users)
        if (u.empty() || u.find_first_of(", \t") != std::string::npos) std::abort();
    std::string rebuilt = knetbkp::AuthUsersBuild(knetbkp::AuthUsersIndent(lines[at.first]), users);
    knetbkp::AuthUsersAt again;
    if (!knetbkp::AuthUsersLocate({rebuilt}, &again) || knetbkp::AuthUsersSplit(again.value) != users) std::abort();
    if (again.value.empty()) std::abort();
    // An entry added comes back as such.
    users.push_back("new");
    if (!knetbkp::AuthUsersLocate({knetbkp::AuthUsersBuild("", users)}, &again) ||
        knetbkp::AuthUsersSplit(again.value) != users)
        std::abort();
    return 0;
}
