/*
 * Turns a 12-byte SMART attribute entry into its raw value, as a number and as text. The plain
 * parser reads the six raw bytes; the one with a format lets the format name choose the bytes,
 * then narrows the value by attribute id. text must hold SMART_RAW_TEXT_SIZE bytes and stays
 * unwritten when an argument is null.
 */
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <syslog.h>

#include "smartctl_internal.h"

// Entry layout: id, flags (2), current, worst, raw (6, least significant
// first), reserved.
enum { kRawId = 0, kRawCurrent = 3, kRawWorst = 4, kRawBytes = 5, kRawReserved = 11 };

static bool IsTemperature(uint8_t id)
{
    return id == 190 || id == 194;
}

int64_t SmartAttribRawValueParse(char *text, const uint8_t attribute[12])
{
    if (text == nullptr || attribute == nullptr) {
        syslog(LOG_ERR, "%s:%d Invalid input !", KLIB_SRC, __LINE__);
        return -1;
    }
    if (IsTemperature(attribute[kRawId])) {
        // The current temperature; the other raw bytes hold minimum and maximum.
        int t = attribute[kRawBytes];
        snprintf(text, SMART_RAW_TEXT_SIZE, "%d", t);
        return t;
    }
    // The highest byte goes in first: raw bytes 10 27 00 00 00 00 (hex) give 0x2710, 10000.
    int64_t v = 0;
    for (int i = 5; i >= 0; --i)
        v = (v << 8) | attribute[kRawBytes + i];
    snprintf(text, SMART_RAW_TEXT_SIZE, "%" PRId64, v);
    return v;
}

int64_t SmartAttribRawValueParseByFormat(char *text, const uint8_t attribute[12], const char *szFormat)
{
    if (text == nullptr || attribute == nullptr || szFormat == nullptr) {
        syslog(LOG_ERR, "%s:%d Invalid input !", KLIB_SRC, __LINE__);
        return -1;
    }
    // Digits name raw bytes, r the reserved byte, v current and w worst. A format not listed below
    // uses the six raw bytes alone.
    const char *order = "543210";
    if (strcmp(szFormat, "msec24hour32") == 0)
        order = "r543210";
    else if (strcmp(szFormat, "raw64") == 0 || strcmp(szFormat, "hex64") == 0)
        order = "543210wv";
    // Most significant byte first.
    uint64_t raw = 0;
    for (const char *c = order; *c != '\0'; ++c) {
        uint8_t b = 0;
        if (*c >= '0' && *c <= '5')
            b = attribute[kRawBytes + (*c - '0')];
        else if (*c == 'r')
            b = attribute[kRawReserved];
        else if (*c == 'v')
            b = attribute[kRawCurrent];
        else if (*c == 'w')
            b = attribute[kRawWorst];
        // The longest order has eight characters, which just fill the 64 bits.
        raw = (raw << 8) | b;
    }
    int64_t v;
    switch (attribute[kRawId]) {
    case 190:
    case 194:
        v = attribute[kRawBytes];
        snprintf(text, SMART_RAW_TEXT_SIZE, "%d", int(v));
        return v;
    // These counts use the low 16 bits: raw 0x000100000005 gives 5.
    case 3:
    case 5:
    case 196:
        v = int64_t(raw & 0xFFFF);
        snprintf(text, SMART_RAW_TEXT_SIZE, "%d", int(v));
        return v;
    case 9:
        v = int64_t(raw & 0xFFFFFFFFu);
        break;
    default:
        // With an eight-byte order, a set top bit makes the result negative.
        v = int64_t(raw);
        break;
    }
    snprintf(text, SMART_RAW_TEXT_SIZE, "%" PRId64, v);
    return v;
}
