/*
 * Replaces or removes a group's "@name" entries in a comma-separated list. GroupEntriesReplace
 * rebuilds the list entry by entry, with GroupEntry as the test, and ReplaceGrpInString offers the
 * replacement to callers with C strings. Its result tells who owns the output: on 0 *ppszOut is
 * szList itself, on 1 it is a malloc copy for the caller to free.
 */
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "group_internal.h"
#include "kest/err.h"
#include "kest/group.h"
#include "kest/unicode.h"

bool kgroup::GroupEntry(std::string_view entry, const char *szName)
{
    return !entry.empty() && entry[0] == '@' &&
           KLIBCUnicodeUTF8StrCaseCmp(std::string(entry.substr(1)).c_str(), szName) == 0;
}

// A null szNew drops the entry: "bob,@old,eve" becomes "bob,eve". first stays true until something
// is written, so dropping the leading entry leaves no stray comma.
bool kgroup::GroupEntriesReplace(std::string_view list, const char *szOld, const char *szNew, std::string *out)
{
    bool changed = false;
    out->clear();
    bool first = true;
    for (;;) {
        const size_t comma = list.find(',');
        const std::string_view entry = list.substr(0, comma);
        if (GroupEntry(entry, szOld)) {
            changed = true;
            if (szNew != nullptr) {
                if (!first) out->push_back(',');
                out->append("@").append(szNew);
                first = false;
            }
        } else {
            if (!first) out->push_back(',');
            out->append(entry);
            first = false;
        }
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return changed;
}

int ReplaceGrpInString(const char *szList, char **ppszOut, const char *szOld, const char *szNew)
{
    if (szList == nullptr || ppszOut == nullptr || *ppszOut != nullptr || szOld == nullptr || szNew == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    try {
        std::string out;
        if (szList[0] == '\0' || !kgroup::GroupEntriesReplace(szList, szOld, szNew, &out)) {
            *ppszOut = const_cast<char *>(szList);
            return 0;
        }
        char *copy = static_cast<char *>(std::malloc(out.size() + 1));
        if (copy == nullptr) {
            KLIB_ERR(ERR_OUT_OF_MEMORY);
            return -1;
        }
        std::memcpy(copy, out.c_str(), out.size() + 1);
        *ppszOut = copy;
        return 1;
    } catch (const std::bad_alloc &) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
}
