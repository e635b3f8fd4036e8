// What stopped this process's last configuration upgrade, for the installer's
// one line at a shell (a unit without syslog shows nothing else).
#pragma once
#include <string>
#include <vector>

#include "kest/updt.h"

struct UPDTWalkReport {
    std::string cause;                         // why no step ran; "" when the walk ran
    std::vector<const UPDTSTEP *> failedRows;  // the rows whose step gave a negative result, in run order
    std::vector<std::string> failedSteps;      // their names, when the rows are the system's tables
};

// One report per process: the upgrade runs one walk at a time.
inline UPDTWalkReport &UPDTLastWalk()
{
    static UPDTWalkReport report;
    return report;
}
