// What the service folder functions share: the folders' owner and mode, and
// the file-system rule of the volume search and choice, and their answer.
#pragma once
#include <cstdint>
#include <sys/types.h>

namespace kservice {

// Owner of the service folders: the built-in administrator and the users group.
constexpr uid_t kServiceFolderUid = 1024;
constexpr gid_t kServiceFolderGid = 100;
constexpr int kServiceFolderMode = 0755;

// 1 the type code's bit (1 << code) is in the excluded mask, 0 it is not or
// the mask is 0, -1 a code without a bit (unknown), which callers treat as
// excluded.
int ServiceVolumeFsExcluded(int fsType, uint32_t excludeMask);
// The chosen volume's mount path into the caller's buffer: 1, or -1 with
// ERR_BUFFER_TOO_SMALL (nothing cut).
int ServiceVolumeAnswer(const char *szMountPath, char *szBuf, int cbBuf);
// A volume path given from outside: absolute, without an empty, "." or ".."
// component (no folder is made outside the volume). False with ERR_BAD_PATH.
bool VolumeArgOk(const char *szVolPath);

} // namespace kservice
