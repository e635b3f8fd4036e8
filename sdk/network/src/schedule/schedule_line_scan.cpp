#include <charconv>
#include <cstring>

#include "schedule_internal.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The next blank-separated word of *rest, which moves past it.
std::string_view NextWord(std::string_view *rest)
{
    size_t b = 0;
    while (b < rest->size() && IsBlank((*rest)[b])) ++b;
    size_t e = b;
    while (e < rest->size() && !IsBlank((*rest)[e])) ++e;
    std::string_view w = rest->substr(b, e - b);
    rest->remove_prefix(e);
    return w;
}

// A whole word of decimal digits with an optional sign, as an int.
bool ReadInt(std::string_view w, int *v)
{
    if (!w.empty() && w[0] == '+') w.remove_prefix(1);
    if (w.empty()) return false;
    auto r = std::from_chars(w.data(), w.data() + w.size(), *v);
    return r.ec == std::errc() && r.ptr == w.data() + w.size();
}

// Weekday items split at ',' (empty items vanish); days 0..6 set their bit, 7
// (Sunday again) is ignored, anything else is reported and ignored.
void ScanWdays(std::string_view field, uint32_t *mask, ksched::ScanInfo *info)
{
    *mask = 0;
    while (!field.empty()) {
        size_t comma = field.find(',');
        std::string_view item = field.substr(0, comma);
        field.remove_prefix(comma == std::string_view::npos ? field.size() : comma + 1);
        if (item.empty()) continue;
        long d = -1;
        bool neg = item[0] == '-';
        std::string_view digits = neg ? item.substr(1) : item;
        auto r = std::from_chars(digits.data(), digits.data() + digits.size(), d);
        if (r.ec != std::errc() || r.ptr != digits.data() + digits.size() || digits.empty())
            d = -1;
        else if (neg)
            d = -d;
        if (d >= 0 && d <= 6)
            *mask |= 1u << d;
        else if (d != 7 && info->nBadDays < static_cast<int>(sizeof info->badDays / sizeof info->badDays[0]))
            info->badDays[info->nBadDays++] = d;
    }
}

bool ScanHours(std::string_view field, KESTSCHEDULE *s, ksched::ScanInfo *info)
{
    if (field.find('-') != std::string_view::npos && field.find('/') != std::string_view::npos) {
        size_t dash = field.find('-', 1);  // a leading '-' is the start hour's sign
        size_t slash = dash == std::string_view::npos ? dash : field.find('/', dash + 1);
        if (slash == std::string_view::npos || !ReadInt(field.substr(0, dash), &s->iStartHour) ||
            !ReadInt(field.substr(dash + 1, slash - dash - 1), &s->iLastHour) ||
            !ReadInt(field.substr(slash + 1), &s->iInterval)) {
            info->fail = ksched::ScanFail::HourFormat;
            return false;
        }
    } else {
        int h = 0;
        if (field.size() > 2 || !ReadInt(field, &h)) {
            info->fail = ksched::ScanFail::HourFormat;
            return false;
        }
        s->iStartHour = s->iLastHour = h;
        s->iInterval = 0;
    }
    auto hour = [](int h) { return h >= 0 && h <= 23; };
    // A range that ends before it starts is none the writer makes; a step of
    // 0 in a range is one cron refuses, so the line never runs at all.
    if (!hour(s->iStartHour) || !hour(s->iLastHour) || !hour(s->iInterval) || s->iLastHour < s->iStartHour ||
        (field.find('/') != std::string_view::npos && s->iInterval == 0)) {
        info->fail = ksched::ScanFail::HourRange;
        return false;
    }
    return true;
}

}  // namespace

bool ksched::LineScan(std::string_view line, KESTSCHEDULE *pSched, ScanInfo *info)
{
    *info = ScanInfo{};
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view rest = line;
    std::string_view minute = NextWord(&rest), hours = NextWord(&rest), mday = NextWord(&rest),
                     month = NextWord(&rest), wdays = NextWord(&rest), user = NextWord(&rest);
    // The command field is the rest of the line, blanks and all.
    while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
    KESTSCHEDULE s{};
    if (!ReadInt(minute, &s.iMinute) || s.iMinute < 0 || s.iMinute > 59 || hours.size() > kMaxField || wdays.size() > kMaxField ||
        line.find('\0') != std::string_view::npos) {
        info->fail = ScanFail::Format;
        return false;
    }
    std::memcpy(info->szHour, hours.data(), hours.size());
    if (hours.empty() || wdays.empty()) {
        info->fail = ScanFail::EmptyField;
        return false;
    }
    // A line whose command is empty as cron reads it ("%...") runs nothing.
    const std::string run = CmdAsRun(rest);
    std::string_view runRest = run;
    const std::string_view cmd = NextWord(&runRest);
    if (mday != "*" || month != "*" || user != "root" || cmd.empty() || cmd.size() > kMaxLine) {
        info->fail = ScanFail::Format;
        return false;
    }
    if (wdays == "*")
        s.dwWdayMask = 127;
    else
        ScanWdays(wdays, &s.dwWdayMask, info);
    if (!ScanHours(hours, &s, info)) return false;
    s.iRunsPerDay = s.iInterval == 0 ? 1 : (s.iLastHour - s.iStartHour) / s.iInterval + 1;
    std::memcpy(s.szCmd, cmd.data(), cmd.size());
    *pSched = s;
    return true;
}
