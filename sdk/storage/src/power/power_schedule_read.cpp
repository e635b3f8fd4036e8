/*
 * Finds the wanted section of the schedule text, then turns each number line into four bytes until
 * the next section, the end of the file or max entries. A missing section gives -1, an empty one
 * 0.
 */
#include <charconv>
#include <cstdlib>

#include "kest/file.h"
#include "keststorage/power_text.h"

namespace kpower {

int ScheduleRead(FILE *fp, int isOff, int max, uint8_t *pEntries)
{
    const char *szSection = isOff != 0 ? kOffSection : kOnSection;
    // getline grows this buffer with malloc; the destructor frees it on every return.
    struct Line {
        char *p = nullptr;
        size_t cap = 0;
        ~Line() { free(p); }
    } line;
    char *&raw = line.p;
    size_t &cap = line.cap;
    ssize_t len;
    bool found = false;
    while (!found && (len = getline(&raw, &cap, fp)) > 0)
        found = KLIBCFileIsSectionLine(raw, int(len)) == 1 &&
                KLIBCFileMatchSection(raw, int(len), szSection) == 1;
    if (!found)
        return -1;
    int count = 0;
    while (count < max && (len = getline(&raw, &cap, fp)) > 0) {
        // The next section's heading ends this one, so its entries are not mixed in.
        if (raw[0] == '[')
            break;
        uint32_t value = 0;
        auto [stop, ec] = std::from_chars(raw, raw + len, value);
        if (ec != std::errc())
            continue; // no leading digit, or beyond 32 bits
        // Most significant byte first, as the number was built.
        uint8_t *p = pEntries + 4 * count++;
        // 25102110 (0x17F071E) becomes the bytes 1, 127, 7, 30.
        p[0] = uint8_t(value >> 24);
        p[1] = uint8_t(value >> 16);
        p[2] = uint8_t(value >> 8);
        p[3] = uint8_t(value);
    }
    return count;
}

}  // namespace kpower
