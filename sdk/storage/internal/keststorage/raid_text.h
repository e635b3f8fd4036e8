// Pure parsers of the md texts the storage library reads (mdadm reports,
// /proc/devices, /proc/partitions), reachable by tests and the fuzz targets.
// None logs, allocates outside its results or touches the error record.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kest/raid.h"

namespace kstor {

// Outcome of an mdadm -E report.
enum class SbReport {
    Empty,      // no line at all: no super block
    Read,       // at least one line
    BadVersion, // a Version without '.'; *pBad holds the value
    BadRole,    // a Device Role of an unknown form; *pBad holds the value
};

// Fills *pSb (which the caller zeroed) from the report's lines, read as lines
// of at most 1023 characters. Text fields are always terminated.
SbReport RaidSbReportParse(std::string_view report, RAID_SB *pSb, std::string *pBad);

// The major number registered as "mdp" among the block devices of a
// /proc/devices text; -1 when there is none.
int MdpMajorScan(std::string_view text);

// The "/dev/<name>" paths of the devices of a /proc/partitions text whose
// name begins with "sd", in file order; lines over 255 characters are skipped.
std::vector<std::string> SdPartitionPaths(std::string_view text);

}  // namespace kstor
