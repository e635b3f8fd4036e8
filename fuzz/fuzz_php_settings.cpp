// Arbitrary values, directories and lines through the PHP settings rules.
// Besides "no crash": an added directory is an entry of the result, and
// removing it again takes exactly one such entry away.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "../sdk/share/src/service/service_php.h"

namespace {

std::string_view Blanks(std::string_view s)
{
    size_t b = s.find_first_not_of(" \t");
    return b == std::string_view::npos ? std::string_view() : s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// Entries of the list part (before any ';') equal to dir.
int Count(std::string_view value, std::string_view dir)
{
    value = value.substr(0, value.find(';'));
    int n = 0;
    for (size_t begin = 0;;) {
        size_t end = value.find(':', begin);
        if (Blanks(value.substr(begin, end == std::string_view::npos ? end : end - begin)) == dir) ++n;
        if (end == std::string_view::npos) return n;
        begin = end + 1;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view in(reinterpret_cast<const char *>(data), size);
    size_t cut = in.find('\n');
    if (cut == std::string_view::npos) return 0;
    std::string_view dir = in.substr(0, cut), value = in.substr(cut + 1);

    kservice::PhpExtensionLineIs(value, dir);
    if (kservice::PhpExtensionLineIs(value, dir) == 1 && value.find(dir) == std::string_view::npos) abort();

    kfile::Buf added, removed, raw;
    if (!kservice::PhpOpenBasedirEdit(value, dir, false, &raw)) return 0;
    // The directories the function itself accepts.
    std::string_view d = Blanks(dir);
    if (d.empty() || dir.find_first_of(":;\r\n") != std::string_view::npos || dir.find('\0') != std::string_view::npos)
        return 0;
    if (!kservice::PhpOpenBasedirEdit(value, dir, true, &added)) return 0;
    int n = Count(added.view(), d);
    if (n < 1) abort();
    if (!kservice::PhpOpenBasedirEdit(added.view(), dir, false, &removed)) return 0;
    if (Count(removed.view(), d) != n - 1) abort();
    return 0;
}
