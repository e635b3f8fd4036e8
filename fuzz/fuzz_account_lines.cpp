// Lines of the account files as the user-database build reads them: a passwd
// line (name and uid), the kestuser.conf header, a ':'-keyed line, a privilege
// line and a domain or LDAP list line. Every piece must lie inside the line, a
// list name must be usable in a record, and an id must read as strtoul would.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../sdk/account/src/account_internal.h"

static bool Inside(std::string_view whole, std::string_view part)
{
    return part.empty() || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view line(reinterpret_cast<const char *>(data), size);

    std::string_view name, uidText;
    if (kacct::PasswdLineSplit(line, &name, &uidText)) {
        if (!Inside(line, name) || !Inside(line, uidText) || name.find(':') != std::string_view::npos ||
            uidText.find(':') != std::string_view::npos)
            abort();
        uint32_t uid;
        if (kacct::IdParse(uidText, &uid)) {
            // Digits alone read back as their own value.
            std::string digits(uidText);
            if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos &&
                std::strtoull(digits.c_str(), nullptr, 10) != uid)
                abort();
        }
    }

    long n;
    if (kacct::UidIndexParse(line, &n) && (n > 1000000000 || n < -1000000000)) abort();

    std::string_view key;
    if (kacct::KeyedLineSplit(line, &key) && (!Inside(line, key) || key.find(':') != std::string_view::npos))
        abort();

    kacct::FieldsEach(line, [&](std::string_view f) {
        if (!Inside(line, f) || f.find(':') != std::string_view::npos) abort();
    });

    if (kacct::ListLineName(line, &name)) {
        if (name.empty() || !Inside(line, name)) abort();
        for (unsigned char c : name)
            if (c == ':' || c < 0x20 || c == 0x7F) abort();
    }
    return 0;
}
