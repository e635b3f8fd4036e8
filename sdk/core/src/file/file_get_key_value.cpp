/*
 * Finds one key in a file and copies out its trimmed value. A positive result is the value's
 * length plus the terminator, so an empty value gives 1; 0 means no value was found and -1 an
 * error. A null buffer with size 0 asks for the needed size alone.
 */
#include <climits>
#include <cstring>
#include <string_view>

#include "kestcore/file_lines.h"
#include "kest/err.h"
#include "kest/file.h"

// With flag 0x1 the last key line decides alone: when it has no value the key
// reads as absent, whatever earlier lines held.
int KLIBCFileGetKeyValue(const char *szFile, const char *szKey, char *szValue, int cbValue,
                         int flags)
{
    if (szFile == nullptr || szKey == nullptr || flags < 0 || (szValue == nullptr && cbValue != 0)) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    kfile::LineReader in;
    if (!in.Open(szFile)) {
        KLIB_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    kfile::Buf scratch, value;
    std::string_view key(szKey), line, trimmed;
    bool have = false, oom = false;
    while (in.Next(&line)) {
        kfile::KeyPiece kp;
        if (!kfile::IsKeyLine(line, key, &kp, &scratch, &oom)) {
            if (oom) break;
            continue;
        }
        std::string_view raw;
        have = kfile::RawValue(line, kp, &raw);
        if (have && !kfile::Trim(raw, &value, &trimmed)) {
            oom = true;
            break;
        }
        // Without the flag the first key line decides, even when it has no value.
        if (!(flags & KLIB_FILE_LAST_MATCH)) break;
    }
    if (oom || in.OutOfMemory()) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    if (!have) {
        KLIB_ERR(ERR_NOT_FOUND);
        return 0;
    }
    // Keeps the + 1 below within the range of int.
    if (trimmed.size() >= size_t(INT_MAX)) {
        KLIB_ERR(ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    int result = int(trimmed.size()) + 1;
    if (szValue != nullptr) {
        // An exact fit passes: "yes" gives 4 and needs a buffer of 4.
        if (result > cbValue) {
            KLIB_ERR(ERR_BUFFER_TOO_SMALL);
            return -1;
        }
        std::memcpy(szValue, trimmed.data(), trimmed.size());
        szValue[trimmed.size()] = '\0';
    }
    return result;
}
