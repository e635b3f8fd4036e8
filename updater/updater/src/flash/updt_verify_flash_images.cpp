#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <vector>
#include <openssl/evp.h>

#include "kest/err.h"
#include "kest/updt_cksum.h"
#include "updt_boot_internal.h"
#include "updt_check_internal.h"
#include "updt_cksum_internal.h"
#include "updt_flash_internal.h"

// Compared a piece at a time: nothing is copied anywhere (a /tmp that other
// users filled never fails a run whose flash is written).
static constexpr size_t kComparePiece = 65536;

// The size field of the data line of the list that names szFile; false when
// none does (the trailer ends the list).
static bool ListSize(std::string_view list, const char *szFile, uint32_t *pSize)
{
    while (!list.empty()) {
        size_t end = list.find('\n');
        std::string_view line = list.substr(0, end);
        list.remove_prefix(end == std::string_view::npos ? list.size() : end + 1);
        std::string_view rest = line;
        std::string_view crc = updt_cksum::NextWord(rest, 15);
        if (!crc.empty() && crc[0] == '#')
            return false;
        std::string_view size = updt_cksum::NextWord(rest, 15);
        if (updt_cksum::NextWord(rest, 255) != szFile)
            continue;
        auto [p, ec] = std::from_chars(size.data(), size.data() + size.size(), *pSize);
        return ec == std::errc() && p == size.data() + size.size();
    }
    return false;
}

// The first cb bytes of the partition equal the image file, which holds
// exactly cb bytes; false also when the partition is shorter.
static bool SameAsImage(const char *szDev, const std::string &image, uint32_t cb)
{
    struct mtd_info_user info;
    if (KESTMTDGetDeviceInfo(szDev, &info, int(sizeof info)) != 0 || cb > info.size)
        return false;
    MtdFd dev(KPlatMtdOpen(szDev, O_RDONLY));
    PlainFd file(UPDTOpenRegular(image.c_str()));
    struct stat st;
    if (dev.get() < 0 || file.get() < 0 || fstat(file.get(), &st) != 0 || uint64_t(st.st_size) != cb)
        return false;
    std::vector<char> a(kComparePiece), b(kComparePiece);
    for (uint32_t done = 0; done < cb;) {
        const size_t want = std::min<size_t>(a.size(), cb - done);
        if (ReadFull(dev.get(), a.data(), want, true) != ssize_t(want) ||
            ReadFull(file.get(), b.data(), want, false) != ssize_t(want) || memcmp(a.data(), b.data(), want) != 0)
            return false;
        done += uint32_t(want);
    }
    return true;
}

// Why the read-back failed, for the installer's line.
static void BlameReadBack(const std::string &what)
{
    updt_check::SetFault(UPDT_ERR_INSTALL, what);
}

// Every partition this run wrote or moved holds what it wrote there (the MD5
// taken of the data before writing) under the entry it set.
static bool WrittenReadBack(const std::vector<unsigned char> &fis, int count)
{
    for (int i = 0; i < gUpdt.patchCount; ++i) {
        const UPDTPATCHINFO &rec = gUpdt.patchInfo[i];
        if (rec.fneedupdate != 1 || !gUpdt.afTouched[i])
            continue;
        const int idx = GetIdxByName(rec.part, fis.data(), count);
        const char *dev = SzUPDTGetDeviceByName(rec.part);
        UPDTFISENTRY e = {};
        if (idx >= 0)
            UPDTFisDecode(FisEntryAt(fis.data(), idx), &e);
        bool ok = idx >= 0 && dev != nullptr && e.flash_base == rec.start && e.size == rec.size &&
                  e.data_length == rec.datalen;
        if (ok && gUpdt.afNewMd5[i]) {
            MtdFd in(KPlatMtdOpen(dev, O_RDONLY));
            EVP_MD_CTX *ctx = EVP_MD_CTX_new();
            ok = in.get() >= 0 && ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) == 1;
            std::vector<char> piece(kComparePiece);
            for (uint32_t done = 0; ok && done < rec.datalen;) {
                const size_t want = std::min<size_t>(piece.size(), rec.datalen - done);
                ok = ReadFull(in.get(), piece.data(), want, true) == ssize_t(want) &&
                     EVP_DigestUpdate(ctx, piece.data(), want) == 1;
                done += uint32_t(want);
            }
            unsigned char md[EVP_MAX_MD_SIZE];
            unsigned int n = 0;
            ok = ok && EVP_DigestFinal_ex(ctx, md, &n) == 1 && n == 16 && memcmp(md, gUpdt.aNewMd5[i], 16) == 0;
            EVP_MD_CTX_free(ctx);
        }
        if (!ok) {
            syslog(LOG_ERR, "%s(%d): [%s] does not read back as this run wrote it", "UPDTVerifyFlashImages", __LINE__,
                   rec.part);
            BlameReadBack(std::string("partition ") + rec.part + " does not read back as this run wrote it");
            return false;
        }
    }
    return true;
}

// Each partition that an image of the update names reads back as that image,
// and the images are still what the update's list says: the one checksum
// mechanism, whatever this run wrote or skipped. Every partition the run wrote
// or moved reads back as written.
int UPDTVerifyFlashImages(void)
{
    int count = 0, cbFis = 0;
    count = KESTMTDGetPartitionInfo(gUpdt.szDevMtdPartition, nullptr, 0, &cbFis);
    std::vector<unsigned char> fis(cbFis > 0 ? size_t(cbFis) : 1);
    if (count < 1 || KESTMTDGetPartitionInfo(gUpdt.szDevMtdPartition, fis.data(), cbFis, &cbFis) != count) {
        BlameReadBack(std::string("the FIS directory on ") + gUpdt.szDevMtdPartition + " cannot be read back");
        syslog(LOG_ERR, "%s(%d): fail to read %s", __func__, __LINE__, gUpdt.szDevMtdPartition);
        KLIB_ERR(ERR_READ_FAILED);
        return -1;
    }
    if (!WrittenReadBack(fis, count)) {
        KLIB_ERR(ERR_READ_FAILED);
        return -1;
    }
    std::string list;
    bool listChecked = false;
    for (int i = 0; i < gUpdt.patchCount; ++i) {
        const UPDTPATCHINFO &rec = gUpdt.patchInfo[i];
        struct stat st;
        if (rec.file == nullptr || lstat(UpdatePath(rec.file).c_str(), &st) != 0)
            continue;  // not in the update: the partition keeps its data
        if (!listChecked) {
            const int rc = KESTChecksumListVerify(gUpdt.szUpdateDir, 0);
            if (rc != CKSUM_OK || !updt_boot::ReadWhole(UpdatePath(CKSUM_LIST_NAME), &list)) {
                BlameReadBack("the update's images no longer match " + UpdatePath(CKSUM_LIST_NAME));
                syslog(LOG_ERR, "%s(%d): the flash does not read back as %s lists the images (0x%04X)", __func__,
                       __LINE__, CKSUM_LIST_NAME, rc);
                KLIB_ERR(ERR_BAD_FORMAT);
                return -1;
            }
            listChecked = true;
        }
        uint32_t size = 0;
        if (!ListSize(list, rec.file, &size)) {
            BlameReadBack(std::string("image ") + rec.file + " is no longer in " + UpdatePath(CKSUM_LIST_NAME));
            syslog(LOG_ERR, "%s(%d): image [%s] is not in %s", __func__, __LINE__, rec.file, CKSUM_LIST_NAME);
            KLIB_ERR(ERR_NOT_FOUND);
            return -1;
        }
        const int idx = GetIdxByName(rec.part, fis.data(), count);
        const char *dev = SzUPDTGetDeviceByName(rec.part);
        UPDTFISENTRY e = {};
        if (idx >= 0)
            UPDTFisDecode(FisEntryAt(fis.data(), idx), &e);
        // The boot loader is kept when the flash already holds it padded,
        // whatever length its entry gives; the others boot as long as their entry says.
        const bool lengthRight = idx >= 0 && (e.data_length == size || strcmp(rec.file, "RedBoot.msys") == 0);
        if (!lengthRight || dev == nullptr || !SameAsImage(dev, UpdatePath(rec.file), size)) {
            BlameReadBack(std::string("partition ") + rec.part + " does not read back as the " + std::to_string(size) +
                  " bytes of image " + UpdatePath(rec.file));
            syslog(LOG_ERR, "%s(%d): [%s] does not hold the %u bytes of [%s]", __func__, __LINE__, rec.part, size,
                   rec.file);
            KLIB_ERR(ERR_READ_FAILED);
            return -1;
        }
    }
    return 0;
}
