// Crontab job lines and firewall "ports" values. A scanned line, written and
// scanned again, gives the same record; a rebuilt ports value holds neither
// the removed name nor an empty one.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "../sdk/network/src/firewall_internal.h"
#include "../sdk/network/src/schedule_internal.h"

static void ScheduleRoundTrip(std::string_view line)
{
    KESTSCHEDULE first{};
    ksched::ScanInfo info;
    if (!ksched::LineScan(line, &first, &info)) return;
    if (first.szCmd[sizeof first.szCmd - 1] != '\0' || first.szCmd[0] == '\0') abort();
    if (!ksched::RecordValid(&first)) return;
    char text[ksched::kMaxLine + 1];
    if (!ksched::LineFormat(&first, text)) abort();
    KESTSCHEDULE second{};
    if (!ksched::LineScan(text, &second, &info)) abort();
    // A range needs both an interval and two hours; otherwise only the start
    // hour is written.
    bool ranged = (first.iInterval != 0) == (first.iStartHour != first.iLastHour);
    if (second.dwWdayMask != first.dwWdayMask || second.iStartHour != first.iStartHour ||
        second.iMinute != first.iMinute || std::strcmp(second.szCmd, first.szCmd) != 0 ||
        (ranged && (second.iLastHour != first.iLastHour || second.iInterval != first.iInterval ||
                    second.iRunsPerDay != first.iRunsPerDay)))
        abort();
}

static void PortsRebuild(std::string_view data)
{
    // The service name is the first line, the value the rest.
    size_t nl = data.find('\n');
    if (nl == std::string_view::npos) return;
    std::string_view serv = data.substr(0, nl), value = data.substr(nl + 1);
    kfile::Buf out;
    kfw::Ports r = kfw::PortsRebuild(value, serv, &out);
    if (r != kfw::Ports::Rebuilt) return;
    std::string_view names = out.view();
    if (names.substr(0, 4) != "SYS:") abort();
    names.remove_prefix(4);
    while (true) {
        size_t comma = names.find(',');
        std::string_view name = names.substr(0, comma);
        if (name.empty() || name == serv) abort();
        if (comma == std::string_view::npos) break;
        names.remove_prefix(comma + 1);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view text(reinterpret_cast<const char *>(data), size);
    ScheduleRoundTrip(text);
    PortsRebuild(text);
    return 0;
}
