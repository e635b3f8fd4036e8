#include <charconv>

#include "keststorage/storage_text.h"

namespace kstor {

// The next field of blanks and tabs; false at the end of the line.
static bool SfdiskField(std::string_view &rest, std::string_view *pField)
{
    size_t start = rest.find_first_not_of(" \t");
    if (start == std::string_view::npos)
        return false;
    size_t end = rest.find_first_of(" \t", start);
    *pField = rest.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    return true;
}

template <class T>
static bool SfdiskNumber(std::string_view field, T *pValue, int base)
{
    if (base == 16 && field.size() > 2 && field[0] == '0' && (field[1] == 'x' || field[1] == 'X'))
        field.remove_prefix(2);
    return std::from_chars(field.data(), field.data() + field.size(), *pValue, base).ec == std::errc();
}

bool SfdiskLineParse(std::string_view line, uint64_t *pStart, int64_t *pSize, uint32_t *pType)
{
    line = line.substr(0, line.find('\n'));
    std::string_view f[5];
    for (std::string_view &field : f) {
        if (!SfdiskField(line, &field))
            return false;
    }
    // The system name must follow the id: an id ending the line is refused.
    if (line.empty())
        return false;
    uint64_t start = 0;
    int64_t size = 0;
    uint32_t type = 0;
    if (!SfdiskNumber(f[1], &start, 10) || !SfdiskNumber(f[3], &size, 10) || !SfdiskNumber(f[4], &type, 16))
        return false;
    *pStart = start;
    *pSize = size;
    *pType = type;
    return true;
}

}  // namespace kstor
