// Helpers of the link-aggregation sources: the bonding texts of /sys and
// /proc as pure readers, the recorded change of the ifcfg files (staged
// copies, ".saved" copies and the record), and the file work of a change.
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

// The ifcfg file of an interface into buf (kPathSize bytes): in the real
// folder, or (szDir) in the folder a change stages its files in.
constexpr size_t kPathSize = 96;
void IfcfgPath(const char *szName, char *buf);
void IfcfgPathIn(const char *szDir, const char *szName, char *buf);

// The bytes of src into a fresh dst (a file or link there is replaced) with
// src's mode: 0 or an error code.
uint32_t CopyFile(const char *szSrc, const char *szDst);

// The interfaces whose ifcfg files a change may touch: at most a bond and
// the members of two records, each once.
struct Names {
    char name[1 + 2 * 32][16] = {};
    int n = 0;
};
void NamesAdd(Names *pNames, const char *szName);
void NamesAddBond(Names *pNames, const KESTLINKAGGR *pAggr);

// A recorded change of the ifcfg files of `names`, under lock_host
// exclusive. The files are copied into a staging folder and `work` changes
// the copies there (its szDir for IfcfgPathIn); then each real file is
// copied in the staging folder, the record lists every file with its state
// before, its staged state and its save's state, the saves are renamed
// beside their files as "<file>.saved", and the staged files are renamed
// over the real ones (a staged file gone removes the real one).
// A record left by a killed change is settled first. 0, or -1 (error record
// set) with the files as they were.
int RecordedChange(const Names &names, int (*work)(const char *szDir, const void *pCtx), const void *pCtx);
// Settles the record a killed change left, under lock_host exclusive: it is
// finished while every file is either as the change left it or as it found
// it; otherwise the files the change had put in place get their saves back
// and a file changed since keeps its change. The saves, the staged files and
// the record then go. Nothing to do without a record. 0, or -1 when the lock
// could not be had.
int ChangeSettle();

// The file work of LinkAggrConfWrite, KESTNetLinkAggrConfDel and
// KESTNetLinkAggrConfSetSlave on the files of szDir (the staging folder):
// 0 or -1.
int ConfWriteFiles(const char *szDir, const KESTLINKAGGR *pAggr);
int ConfDelFiles(const char *szDir, const KESTLINKAGGR *pAggr);
int SetSlaveFile(const char *szDir, const char *szSlave, int fJoin, const char *szBond);
// The members of cur that req does not keep leave the bond: 0 or -1.
int ReleaseDropped(const char *szDir, const KESTLINKAGGR *pCur, const KESTLINKAGGR *pReq);

// Whether the record may be written as a bond: a valid name, mode 1 to 3,
// 2 to 32 valid, distinct members other than the bond.
bool BondWritable(const KESTLINKAGGR *pAggr);

}  // namespace kbond
