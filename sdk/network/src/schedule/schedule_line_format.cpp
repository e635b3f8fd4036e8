/*
 * Builds the crontab text of a schedule record and converts commands between their plain form and
 * the one cron reads. LineFormat escapes the command through CmdEscaped, and CmdAsRun undoes that
 * when a line is read back.
 */
#include <cstdio>

#include "schedule_internal.h"

// "date +%H" becomes "date +\%H". Backslashes already in the command are not doubled.
std::string ksched::CmdEscaped(std::string_view cmd)
{
    std::string out;
    for (char c : cmd) {
        if (c == '%') out += '\\';
        out += c;
    }
    return out;
}

// "a\%b%c" gives "a%b": the escaped percent is kept and the bare one ends the command. A lone
// backslash at the very end is kept too.
std::string ksched::CmdAsRun(std::string_view field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '%') break;  // the rest is the job's standard input
        // A backslash takes the next character with it: "\%" is a '%', any
        // other pair ("\\" too) stays as it is.
        if (field[i] == '\\' && i + 1 < field.size()) {
            if (field[i + 1] != '%') out += '\\';
            out += field[++i];
            continue;
        }
        out += field[i];
    }
    return out;
}

// Start 8, last 20 and interval 4 give the hour field "8-20/4". With interval 0, or with equal
// start and last hours, only the start hour is written.
bool ksched::LineFormat(const KESTSCHEDULE *pSched, char *buf)
{
    char hours[32], wdays[32] = {};
    if (pSched->iInterval != 0 && pSched->iStartHour != pSched->iLastHour)
        std::snprintf(hours, sizeof hours, "%d-%d/%d", pSched->iStartHour, pSched->iLastHour,
                      pSched->iInterval);
    else
        std::snprintf(hours, sizeof hours, "%d", pSched->iStartHour);
    if (pSched->dwWdayMask == 127) {
        wdays[0] = '*';
    } else {
        // Bit d stands for cron's day d, so mask 42 (bits 1, 3 and 5) gives "1,3,5". The zeroed
        // array supplies the terminator.
        size_t n = 0;
        for (int d = 0; d <= 6; ++d)
            if (pSched->dwWdayMask & (1u << d)) {
                if (n > 0) wdays[n++] = ',';
                wdays[n++] = static_cast<char>('0' + d);
            }
    }
    // snprintf returns the length the full text would have had, so a cut line shows up as n above
    // kMaxLine.
    int n = std::snprintf(buf, kMaxLine + 1, "%d\t%s\t*\t*\t%s\troot\t%s", pSched->iMinute, hours, wdays,
                          CmdEscaped(pSched->szCmd).c_str());
    return n >= 0 && static_cast<size_t>(n) <= kMaxLine;
}
