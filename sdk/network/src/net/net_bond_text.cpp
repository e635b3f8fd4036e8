/*
 * Parses bond text through string views, without copying it: a mode line becomes a small number, a
 * partner address a yes or no, and a name list separate views. The views SlavesSplit hands out
 * point into the caller's line and must not outlive it.
 */
#include "bond_internal.h"

int kbond::ModeParse(std::string_view line)
{
    struct Mode {
        std::string_view text;
        int mode;
    };
    static constexpr Mode kModes[] = {{"802.3ad 4", 1}, {"balance-alb 6", 2}, {"active-backup 1", 3}};
    // Only the start has to match, so "balance-alb 6\n" still gives 2.
    for (const Mode &m : kModes)
        if (line.substr(0, m.text.size()) == m.text) return m.mode;
    return 0;
}

bool kbond::PartnerFromText(std::string_view text)
{
    constexpr std::string_view kPrefix = "\tPartner Mac Address: ";
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (line.substr(0, kPrefix.size()) != kPrefix) continue;
        // Only the line break goes: a last line without one keeps all its text.
        line.remove_prefix(kPrefix.size());
        size_t b = line.find_first_not_of(" \t\r\n");
        line = b == std::string_view::npos ? std::string_view() : line.substr(b);
        // The first partner line decides; an all-zero address counts as no partner.
        return !line.empty() && line != "00:00:00:00:00:00";
    }
    return false;
}

int kbond::SlavesSplit(std::string_view line, std::string_view *names, int max)
{
    int n = 0;
    size_t i = 0;
    constexpr std::string_view kSep = " \t\r\n";
    while (true) {
        size_t b = line.find_first_not_of(kSep, i);
        if (b == std::string_view::npos) break;
        size_t e = line.find_first_of(kSep, b);
        if (e == std::string_view::npos) e = line.size();
        // Names past max are counted but not stored, so the result can exceed the entries filled.
        if (n < max) names[n] = line.substr(b, e - b);
        ++n;
        i = e;
    }
    return n;
}
