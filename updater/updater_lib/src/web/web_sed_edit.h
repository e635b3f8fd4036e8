// The steps' "find ... -exec sed -i ... {} ;" runs, and what a killed one
// leaves beside the files it edits.
//
// sed -i writes its result to a temporary file in the edited file's folder
// and renames it over the file: killed in between, the temporary stays for
// good, and a folder whose every file counts (the firewall profiles) reads it
// as one of its own. Busybox's sed names it after the file ("pppoe.conf" and
// six characters), GNU sed "sed" and six characters; which one the find
// starts depends on how busybox was built, so both forms count. Before the
// command runs, the files it will edit, and the names of those forms already
// there (an administrator's "sedconfig"), are recorded; the next run removes
// by that record only a temporary that was not there before, never another
// file.
#pragma once

#include <initializer_list>

namespace updtweb {

// Removes what the run the record names left, then the record.
void SedLeftoversRemove(const char *szRecord);

// What was left by the record removed, the regular files below the trees
// (never through a link; with szGlob only those whose name matches it)
// recorded, then argv run, waiting for it: KLIBCProcExecv's result, or -1
// (logged, nothing run) when the record could not be written.
int SedEdit(const char *szRecord, std::initializer_list<const char *> trees, const char *szGlob, char *const argv[]);

}  // namespace updtweb
