// The sections the iSCSI add functions write, for a writer of whole files:
// the migration of the old single file builds the four files under temporary
// names and publishes them together, so that a kill or a full disk leaves the
// files as they were or as they are to be, never a part of the targets.
#pragma once

#include <cstddef>

#include "kest/iscsi.h"
#include "kest/szhash.h"

namespace iscsi {

// Room for a section name, as the add functions build it.
inline constexpr size_t kSectionName = 288;

// Whether the add function takes the record (or values): 0 when it would
// refuse them with ERR_BAD_PARAMETERS; 1 with the name of the section it
// writes in szSection (kSectionName bytes) and its pairs in *ppHash (cleared
// first); -1 when memory ran out.
int TargetSection(const ISCSI_TARGET &t, char *szSection, KLIBSZHASH **ppHash);
int LunSection(const ISCSI_LUN &l, char *szSection, KLIBSZHASH **ppHash);
int MappingSection(int tid, int lid, int lun, char *szSection, KLIBSZHASH **ppHash);
int AclSection(int tid, const char *szInitiator, int authority, char *szSection, KLIBSZHASH **ppHash);

} // namespace iscsi
