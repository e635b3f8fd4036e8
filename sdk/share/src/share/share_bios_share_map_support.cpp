#include "kest/nfs.h"
#include "kest/share.h"

// The BIOS answers the share-map question with the NFS export-map request:
// one query, one cache, one reset for both.
int KESTBiosShareMapSupport(void) { return KESTNFSExportMapIsSupported(); }
