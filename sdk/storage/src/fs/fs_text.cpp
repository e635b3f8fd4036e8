/*
 * Decoders for file-system magics, on-disk blocks and tool output that work only on the memory
 * passed in. Those that give a value through a pointer write it only on success.
 */
#include <cmath>
#include <cstdlib>
#include <charconv>
#include <cstring>

#include "kest/byteorder.h"
#include "kest/fs.h"
#include "keststorage/storage_text.h"

namespace kstor {

int FsTypeFromMagic(uint64_t magic)
{
    switch (magic) {
    case 0x25521814: return FS_TYPE_REISERFS;
    case 0x4D44: return FS_TYPE_VFAT;
    // ext4 has this magic too, so callers must tell it apart by other means, as FsInfoOfEntry does
    // by the mount type's name. NFS and tmpfs are also reported as ext3.
    case 0xEF53:
    case 0x6969:     // NFS
    case 0x01021994: // tmpfs
        return FS_TYPE_EXT3;
    case 0x5346544E:
    case 0x65735546: return FS_TYPE_NTFS;
    case 0xFF534D42: return FS_TYPE_CIFS;
    case 0x482B: return FS_TYPE_HFSPLUS;
    case 0x9660: return FS_TYPE_ISO9660;
    case 0x15013346: return FS_TYPE_UDF;
    default: return FS_TYPE_UNKNOWN;
    }
}

int ExtSuperBlockType(const uint8_t *pSuper, size_t cb)
{
    constexpr size_t kMagicAt = 56, kIncompatAt = 96, kExtents = 0x40;
    // The last field read ends at byte 100, so shorter buffers are refused before any load.
    if (pSuper == nullptr || cb < kIncompatAt + 4 || load_le16(pSuper + kMagicAt) != 0xEF53)
        return -1;
    return (load_le32(pSuper + kIncompatAt) & kExtents) != 0 ? FS_TYPE_EXT4 : FS_TYPE_EXT3;
}

bool KestSignatureOk(const uint8_t *pSector, size_t cb)
{
    static const char kSignature[] = "KeStRs2Fs"; // compared with its NUL
    constexpr size_t kAt = 52;
    // The signature is 9 characters plus its NUL, so the buffer must hold at least 52 + 10 = 62
    // bytes.
    return pSector != nullptr && cb >= kAt + sizeof kSignature &&
           memcmp(pSector + kAt, kSignature, sizeof kSignature) == 0;
}

bool DuLineParse(std::string_view line, uint64_t *pKiB)
{
    // Leading blanks and signs are refused. Digits are read up to the first other character, so
    // "1234 /x" gives 1234, and a number too big for 64 bits fails.
    if (line.empty() || line[0] < '0' || line[0] > '9')
        return false;
    uint64_t kib = 0;
    if (std::from_chars(line.data(), line.data() + line.size(), kib).ec != std::errc())
        return false;
    *pKiB = kib;
    return true;
}

bool ProgressPercentParse(std::string_view text, float *pPercent)
{
    char buf[8] = {};
    // At most 7 characters are copied, so the zeroed eighth byte still ends the string for strtod.
    text.copy(buf, 7);
    char *end = nullptr;
    double value = strtod(buf, &end);
    // end == buf means no number was found. strtod also accepts "nan" and "inf", hence the
    // isfinite test.
    if (end == buf || !std::isfinite(value) || value < 0 || value > 100)
        return false;
    *pPercent = float(value);
    return true;
}

}  // namespace kstor
