// Helpers of the link-aggregation sources: the bonding texts of /sys and
// /proc as pure readers, the ".saved" copies a change takes before it writes,
// and the file work of a change without its own saves.
#pragma once
#include <cstdint>
#include <string_view>

#include "kest/net.h"

namespace kbond {

// The mode of a "/sys/class/net/<bond>/bonding/mode" line: 1 "802.3ad 4",
// 2 "balance-alb 6", 3 "active-backup 1" at its start; 0 for any other.
int ModeParse(std::string_view line);
// Whether "/proc/net/bonding/<bond>" text names a partner: the first line
// beginning "\tPartner Mac Address: ", without its newline and leading
// blanks, neither empty nor 00:00:00:00:00:00.
bool PartnerFromText(std::string_view text);
// The members of a slaves line (split at blanks, tabs, CR and LF): the count
// of pieces; the first max go to names.
int SlavesSplit(std::string_view line, std::string_view *names, int max);

// The ifcfg file of an interface into buf (kPathSize bytes).
constexpr size_t kPathSize = 64;
void IfcfgPath(const char *szName, char *buf);

// The bytes of src into a fresh dst (a file or link there is replaced) with
// src's mode: 0 or an error code.
uint32_t CopyFile(const char *szSrc, const char *szDst);

// ".saved" copies taken before a change writes, and what becomes of them.
struct Saves {
    struct Entry {
        char path[kPathSize];
        bool missing;  // no file to save: a restore deletes what was written
    };
    Entry entries[1 + 2 * 32] = {};
    int n = 0;
};
// Saves the file (once per path; a ".saved" copy already there is kept as
// the original): false (error record set) when the copy failed, and then
// every copy taken into s so far is dropped.
bool SaveAdd(Saves *s, const char *szPath);
// Success: the ".saved" copies go.
void SavesDrop(Saves *s);
// Failure: every file back byte for byte from its ".saved"; a file that was
// missing is deleted.
void SavesRestore(Saves *s);
// The saves of a bond change: the bond's file and each member's (as SaveAdd).
bool SaveBond(Saves *s, const KESTLINKAGGR *pAggr);
// The end of file work done after the saves: rc 0 drops them (0), any other
// puts every file back (-1).
int SavesEnd(Saves *s, int rc);

// The file work of LinkAggrConfWrite, KESTNetLinkAggrConfDel and
// KESTNetLinkAggrConfSetSlave, with the saves left to the caller: 0 or -1.
int ConfWriteFiles(const KESTLINKAGGR *pAggr);
int ConfDelFiles(const KESTLINKAGGR *pAggr);
int SetSlaveFile(const char *szSlave, int fJoin, const char *szBond);
// The members of cur that req does not keep leave the bond: 0 or -1.
int ReleaseDropped(const KESTLINKAGGR *pCur, const KESTLINKAGGR *pReq);

// Whether the record may be written as a bond: a valid name, mode 1 to 3,
// 2 to 32 valid, distinct members other than the bond.
bool BondWritable(const KESTLINKAGGR *pAggr);

}  // namespace kbond
