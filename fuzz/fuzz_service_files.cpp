// Arbitrary text through the line rules of the FTP lists and pap-secrets.
// Besides "no crash": an address found lies inside its line and holds no ':';
// an escaped user name reads back unchanged, and a pap-secrets line written
// from a safe name parses back to that name.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "../sdk/share/internal/kestshare/ftputil_lines.h"
#include "../sdk/share/src/service/service_daemon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view in(reinterpret_cast<const char *>(data), size);
    std::string_view line = in;
    while (!line.empty()) {
        size_t nl = line.find('\n');
        std::string_view one = line.substr(0, nl == std::string_view::npos ? line.size() : nl + 1);
        line.remove_prefix(one.size());

        std::string_view address, name;
        if (kftp::DenyLineAddress(one, &address)) {
            if (address.find(':') != std::string_view::npos) std::abort();
            if (!address.empty() && (address.data() < one.data() || address.data() + address.size() > one.data() + one.size()))
                std::abort();
        }
        if (kftp::ChrootLineName(one, &name) && (name.empty() || name[0] == '#' || name.find('\n') != std::string_view::npos))
            std::abort();

        std::string user, secret;
        kservice::PapSecretsLineParse(one, &user, &secret);
    }

    std::string escaped = kservice::PppoeEscape(in);
    if (kservice::PppoeUnescape(escaped) != in) std::abort();
    if (kservice::PppoeUserIsSafe(in) && !in.empty()) {
        std::string user, secret;
        if (!kservice::PapSecretsLineParse(escaped + "\t*\tpw\n", &user, &secret) || user != in || secret != "pw")
            std::abort();
    }
    return 0;
}
