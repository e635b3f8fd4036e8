// Helpers of the crontab schedule sources: the job line's text both ways, the
// job lookup and rewrite by command field, and the reread signal to crond.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "kestcore/file_lines.h"
#include "kest/schedule.h"

namespace ksched {

// A crontab line is at most this long (without its newline).
constexpr size_t kMaxLine = 1023;
// Hour and weekday fields are at most this long.
constexpr size_t kMaxField = 19;

// Why a line did not scan; each has its own log line.
enum class ScanFail { None, Format, EmptyField, HourFormat, HourRange };

struct ScanInfo {
    ScanFail fail = ScanFail::None;
    char szHour[kMaxField + 1] = {};  // the hour field, for the logs
    // Weekday items out of range, logged and ignored (a field of 19
    // characters holds at most 10 items).
    long badDays[10] = {};
    int nBadDays = 0;
};

// Scans a job line "min<TAB>hours<TAB>*<TAB>*<TAB>wdays<TAB>root<TAB>command"
// (blanks or tabs between fields) into the record; the record's command gets
// the first word of the command cron runs (CmdAsRun). True when it scanned;
// otherwise info says why.
bool LineScan(std::string_view line, KESTSCHEDULE *pSched, ScanInfo *info);

// The record's line (without newline) into buf of kMaxLine + 1 bytes; false
// when it would be longer than kMaxLine.
bool LineFormat(const KESTSCHEDULE *pSched, char *buf);
// A command as its crontab field: cron turns a bare '%' into a line break,
// so each '%' is written "\%".
std::string CmdEscaped(std::string_view cmd);
// The command cron runs for a line's command field: up to the first bare '%'
// (what follows is standard input), "\%" read as '%'.
std::string CmdAsRun(std::string_view field);

// Whether the record is one the Set functions write: a day among 0..6, the
// hours and minute in range, a command without line breaks, of 1 to kMaxLine
// characters.
bool RecordValid(const KESTSCHEDULE *pSched);
// RecordValid for the Set functions: a NULL or invalid record is logged under
// szFunc and gives ERR_BAD_PARAMETERS.
bool RecordCheck(const KESTSCHEDULE *pSched, const char *szFunc);
// A command or key the job functions take: not empty, no line break.
bool CmdValid(const char *szCmd);

// Whether the command cron runs for the line (CmdAsRun of what follows the
// sixth field) is the command, or begins with it and a blank.
bool JobLineMatches(std::string_view line, std::string_view cmd);

// The first job line of cmd in /etc/crontab, without its newline, into *line:
// 0 (found tells whether there was one), or an error code.
uint32_t JobLineFind(const char *szCmd, kfile::Buf *line, bool *found);

// Replaces the first job line of cmd by szLine, or removes it when szLine is
// NULL; with no such line, szLine is appended (a missing crontab is created).
// 0, or an error code (ERR_OPEN_FAILED for a missing crontab when removing).
uint32_t JobLineRewrite(const char *szCmd, const char *szLine);

// Has crond reread its table: SIGHUP to the pid of /var/run/crond.pid when
// that is a process named crond. Failures are logged under szFunc, never returned.
void HupCrond(const char *szFunc);

}  // namespace ksched
