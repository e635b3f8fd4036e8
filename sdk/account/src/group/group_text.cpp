/*
 * Text helpers for lines and keys of the group database; the split hands back views into the
 * caller's line, so that line must outlive them.
 */
#include <cstdio>

#include "account_internal.h"
#include "group_internal.h"

// The head's length comes from where idText lies inside line: for "users:x:100:bob" the id starts
// at 8 and is 3 long, so 8 + 3 + 1 gives "users:x:100:".
bool kgroup::GroupLineSplit(std::string_view line, std::string_view *name, std::string_view *idText,
                            std::string_view *head)
{
    // The same three fields as a passwd line's name, password and uid.
    if (!kacct::PasswdLineSplit(line, name, idText)) return false;
    *head = line.substr(0, size_t(idText->data() - line.data()) + idText->size() + 1);
    return true;
}

bool kgroup::GidIndexParse(std::string_view line, long *n, bool *pfEnded)
{
    static constexpr std::string_view kTag = "#$_@GID__INDEX@_$";
    size_t hash = line.find('#');
    // Only the first '#' is tried; a tag after an earlier '#' is not found.
    if (hash == std::string_view::npos || line.substr(hash, kTag.size()) != kTag) return false;
    return kacct::IndexNumber(line.substr(hash + kTag.size()), n, pfEnded);
}

kgroup::IdKey::IdKey(uint32_t gid)
{
    // Zero padding makes text order equal number order: 101 becomes "0000000000000101".
    std::snprintf(text, sizeof text, "%016u", gid);
}
