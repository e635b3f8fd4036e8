// Shared by the file copy and the directory walk only.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include "kest/copy.h"

namespace kcopy {

// What the directory walk already knows about a file it copies.
struct Known {
    int srcType = -1;       // the source's file-system type; -1: looked up
    int dstDirFd = -1;      // the target's folder, open; -1: opened by path
    bool newFolder = false; // the walk made that folder: a taken name is a collision
    // The source's folder, open, and its name there (a copy, not a move):
    // the file is opened through it, and srcType holds only for a file on
    // srcDev (another device is looked up). -1: opened by path.
    int srcDirFd = -1;
    const char *srcName = nullptr;
    dev_t srcDev = 0;
    // That folder was listed with neither @eaDir nor "._" companions: the
    // file's working files are not looked for.
    bool srcBare = false;
};

// KESTCopyFile with what the caller knows; in a new folder a taken name is
// never replaced nor kept: another name from the conflict callback, else
// ERR_EXISTS.
int CopyFileKnown(const char *szSrc, const char *szDst, const KESTCOPYOPT *pOpt, int dstFsType, int toFindex,
                  const Known &known);

// KESTCopyOpenAndCheckIsRegular for szName below dirFd (AT_FDCWD: a path);
// szShown names the file in the log line.
int OpenRegularAt(int dirFd, const char *szName, const char *szShown, int flags, mode_t mode, struct stat *pSt);

// The "user." attributes of src on dst, best effort (failures logged at
// debug priority): the ACL goes through its tool, Mac metadata through the
// working files.
void CopyUserAttrs(int src, int dst, const char *szSrc);

} // namespace kcopy
