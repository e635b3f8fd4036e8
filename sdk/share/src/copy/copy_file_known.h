// Shared by the file copy and the directory walk only.
#pragma once

#include "kest/copy.h"

namespace kcopy {

// What the directory walk already knows about a file it copies.
struct Known {
    int srcType = -1;       // the source's file-system type; -1: looked up
    int dstDirFd = -1;      // the target's folder, open; -1: opened by path
    bool newFolder = false; // the walk made that folder: a taken name is a collision
};

// KESTCopyFile with what the caller knows; in a new folder a taken name is
// never replaced nor kept: another name from the conflict callback, else
// ERR_EXISTS.
int CopyFileKnown(const char *szSrc, const char *szDst, const KESTCOPYOPT *pOpt, int dstFsType, int toFindex,
                  const Known &known);

// The "user." attributes of src on dst, best effort (failures logged at
// debug priority): the ACL goes through its tool, Mac metadata through the
// working files.
void CopyUserAttrs(int src, int dst, const char *szSrc);

} // namespace kcopy
