/*
 * Setting a path with no list drops its lines from the file.
 */
#include "kest/nfs.h"

int KESTNFSRuleRemove(const char *szFile, const char *szPath) { return KESTNFSRuleSet(szFile, szPath, nullptr); }
