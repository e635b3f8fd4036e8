// Shared by the file-system sources: the type-name table and the mount table.
#pragma once

#include <cstdio>
#include <cstring>
#include <mntent.h>

namespace kfs {

// Names by file-system id (FS_TYPE_*).
inline constexpr const char *kFsNames[] = {"reiserfs", "vfat", "ext3", "ext4", "ntfs",
                                           "cifs", "hfsplus", "iso9660", "udf"};
inline constexpr int kFsNameCount = int(sizeof kFsNames / sizeof kFsNames[0]);

inline bool OptionsReadOnly(const char *szOpts)
{
    return strncmp(szOpts, "ro", 2) == 0;
}

// "/proc/mounts" entry by entry, without the system's own "aufs" union mounts.
class MountTable {
public:
    MountTable() : fp_(setmntent("/proc/mounts", "re")) {}
    ~MountTable()
    {
        if (fp_ != nullptr)
            endmntent(fp_);
    }
    MountTable(const MountTable &) = delete;
    MountTable &operator=(const MountTable &) = delete;
    bool Opened() const { return fp_ != nullptr; }
    // The next entry, or nullptr at the end.
    const mntent *Next()
    {
        while (getmntent_r(fp_, &ent_, buf_, sizeof buf_) != nullptr) {
            if (strcmp(ent_.mnt_type, "aufs") != 0)
                return &ent_;
        }
        return nullptr;
    }

private:
    FILE *fp_;
    mntent ent_ = {};
    char buf_[4096 + 1024];
};

// Opens a progress file of a /tmp tool for reading: not through a link, never
// waiting on a FIFO, and only a regular file (-1 with errno, EINVAL for
// another kind of file).
int ProgressFileOpen(const char *szPath);
// "/tmp/<tool>.progress.<name part of the device>" into path; false (error
// record set) for a device without a name part.
bool ProgressPath(const char *szTool, const char *szDevice, char (&path)[256]);

}  // namespace kfs
