// Arbitrary text through the "auth users" line rules: find, split, trim and
// rebuild. Besides "no crash": a rebuilt line is an "auth users" line again
// and parses back to the same entries (empty ones dropped), each free of ','
// and outer blanks; a list with no entry left is never written empty.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "../sdk/network/src/netbkp/netbkp_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view in(reinterpret_cast<const char *>(data), size);
    while (!in.empty()) {
        size_t nl = in.find('\n');
        std::string_view line = in.substr(0, nl);
        in.remove_prefix(nl == std::string_view::npos ? in.size() : nl + 1);

        knetbkp::AuthUsersLineIs(line);
        std::vector<std::string> users = knetbkp::AuthUsersSplit(line);
        for (const std::string &u : users) {
            if (u.find(',') != std::string::npos) std::abort();
            if (!u.empty() && (u.front() == ' ' || u.front() == '\t' || u.back() == ' ' || u.back() == '\t'))
                std::abort();
        }
        std::string rebuilt = knetbkp::AuthUsersBuild(knetbkp::AuthUsersIndent(line), users);
        std::erase(users, std::string());
        if (!knetbkp::AuthUsersLineIs(rebuilt) || knetbkp::AuthUsersSplit(rebuilt) != users) std::abort();
        if (rebuilt.find_first_not_of(" \t", rebuilt.find('=') + 1) == std::string::npos) std::abort();
        // An entry added or removed comes back as such.
        users.push_back("new");
        if (knetbkp::AuthUsersSplit(knetbkp::AuthUsersBuild("", users)) != users) std::abort();
    }
    return 0;
}
