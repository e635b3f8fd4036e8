/*
 * Turns a byte-swapped ATA text field into a plain string trimmed at both ends. Lengths above 64
 * are cut, so 65 bytes of out hold the longest result.
 */
#include <cctype>

#include "smartctl_internal.h"

char *AtaIdStringGet(char *out, const uint8_t *field, int length)
{
    if (out == nullptr)
        return out;
    out[0] = '\0';
    if (field == nullptr || length <= 0)
        return out;
    if (length > 64)
        length = 64;
    // ATA text holds each word's first character in its high byte.
    char text[65];
    // The bytes "DW C" become "WDC ", and the trimming below leaves "WDC".
    for (int i = 0; i + 1 < length; i += 2) {
        text[i] = char(field[i + 1]);
        text[i + 1] = char(field[i]);
    }
    // The last byte of an odd length has no partner and is copied as it is.
    if (length % 2)
        text[length - 1] = char(field[length - 1]);
    text[length] = '\0';
    int begin = 0, end = length;
    while (begin < end && isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    int n = 0;
    for (int i = begin; i < end; ++i)
        out[n++] = text[i];
    out[n] = '\0';
    return out;
}
