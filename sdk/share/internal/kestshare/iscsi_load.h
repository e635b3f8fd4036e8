// The iSCSI loaders' work on one file at any path, without the file's storage
// lock: the loaders take the lock and read the fixed path; the fuzz target
// reads a private copy.
#pragma once

#include "kest/iscsi.h"

namespace iscsi {

// Append the matching records of the file to pConf's list (its head set up);
// the list's count, or -1 with that list freed.
int LoadTargetsFrom(const char *szPath, const ISCSI_CONF_QUERY &query, ISCSI_CONF *pConf);
int LoadLunsFrom(const char *szPath, const ISCSI_CONF_QUERY &query, ISCSI_CONF *pConf);
int LoadMappingsFrom(const char *szPath, const ISCSI_CONF_QUERY &query, ISCSI_CONF *pConf);

} // namespace iscsi
