// The LDAP client texts on arbitrary lines: the DN-to-domain split, the key
// matcher and the word add and remove of a name-service switch line. The
// domain name holds only what the DN's "dc" values hold; a matched value lies
// inside the line; adding a service the line lacks and then removing it gives
// the line back.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../sdk/account/src/ldap_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    // The first byte picks the split between a service word and the line.
    size_t cut = size > 0 ? data[0] % 8 : 0;
    std::string service = text.substr(size > 0 ? 1 : 0, cut);
    std::string line = text.substr(std::min(size, cut + 1));

    std::string name;
    if (kldap::DnDomainName(line, false, &name) == 0) {
        if (name.size() > line.size()) abort();
        for (char c : name)
            if (c >= 'A' && c <= 'Z') abort();
    }

    std::string_view value;
    if (kldap::ConfKeyLine(line, service, &value)) {
        if (value.data() < line.data() || value.data() + value.size() > line.data() + line.size()) abort();
    }

    // A service word: no blank, no line break, not empty.
    bool word = !service.empty() && service.find_first_of(" \t\r\n") == std::string::npos;
    bool plain = line.find(':') != std::string::npos && line.find_first_of("\r\n") == std::string::npos &&
                 (line.empty() || (line.back() != ' ' && line.back() != '\t'));
    std::string added, back;
    if (word && plain && kldap::NssAddWord(line, service, &added)) {
        if (!kldap::NssRemoveWord(added, service, &back) || back != line) abort();
    }
    if (kldap::NssRemoveWord(line, service, &back) && back.size() >= line.size()) abort();
    return 0;
}
