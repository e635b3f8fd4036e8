// The texts of external volumes taken from one mount-table line: which disk
// it belongs to, the share name and label derived from the mount path, and
// the share-map key. No input/output here, so the fuzz target reaches it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace kvol {

// The words of a class of external disk.
struct ExtClass {
    const char *szVolPrefix; // "/volumeUSB"
    const char *szGuidTab;   // device name -> disk GUID
    const char *szShareWord; // "usbshare"
    const char *szBackupWord; // "usbbackup"
    const char *szDiskWord;  // label word: "USB Disk "
};
inline constexpr ExtClass kUSBClass = {"/volumeUSB", "/tmp/usbguidtab", "usbshare", "usbbackup", "USB Disk "};
inline constexpr ExtClass kSATAClass = {"/volumeSATA", "/tmp/esataguidtab", "satashare", "satabackup",
                                        "External SATA Disk"};
inline constexpr char kCardWord[] = "SD Card ";

// The fields of a mount-table line that are used; the device and the mount
// path as the kernel's octal escapes (\040 ...) stand for.
struct MountLine {
    std::string dev, dir;
    std::string_view type, opts;
};

// Splits a line at blanks and tabs (a final newline dropped): true when it
// has exactly six fields.
bool MountLineSplit(std::string_view line, MountLine *pLine);

// Whether a device field belongs to the disk "/dev/<name>": it is exactly
// that path (*pPart = -1) or that path followed by digits only (*pPart = their
// value). /dev/sdc is not the disk of /dev/sdca1.
bool MountDevMatch(std::string_view dev, std::string_view name, int32_t *pPart);

// The mount table's type as shown: "fuseblk" is "ntfs".
inline std::string_view FsName(std::string_view type) { return type == "fuseblk" ? "ntfs" : type; }

// The digits right after the class's volume prefix, up to '/' or the end
// ("12" of /volumeUSB12/x); "" when the path does not go on so.
std::string_view VolNumberText(std::string_view mountPath, std::string_view prefix);

// The share-map key of a partition: "<GUID>|<text after the last '-' of the
// mount path>", or "<GUID>|" without a '-'; "" for an unknown GUID.
std::string MapKey(std::string_view guid, std::string_view mountPath);

// What the mount path says of its share: from the share word on (kind 1),
// from the backup word on (kind 2), or neither (kind 0, text empty).
struct MountShare {
    int kind = 0;
    std::string_view text;
};
MountShare ShareFromMountPath(std::string_view mountPath, const ExtClass &cls);

// "<word><number>" or "<word><number> Partition <part>" for part >= 0.
std::string Label(std::string_view word, int32_t number, int32_t part);

// Copies into a fixed text field, cut to fit and always terminated.
template <size_t N> void CopyField(char (&field)[N], std::string_view text)
{
    size_t n = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

} // namespace kvol
