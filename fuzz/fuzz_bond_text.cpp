// Bonding texts of /sys and /proc: the members line, the mode line and the
// partner line, over arbitrary text. Member pieces are non-empty and hold no
// separator; a mode is 0 to 3.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "../sdk/network/src/bond_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view text(reinterpret_cast<const char *>(data), size);
    std::string_view names[33];
    int n = kbond::SlavesSplit(text, names, 33);
    for (int i = 0; i < n && i < 33; ++i)
        if (names[i].empty() || names[i].find_first_of(" \t\r\n") != std::string_view::npos) abort();
    int mode = kbond::ModeParse(text);
    if (mode < 0 || mode > 3) abort();
    bool partner = kbond::PartnerFromText(text);
    if (partner && text.find("\tPartner Mac Address: ") == std::string_view::npos) abort();
    return 0;
}
