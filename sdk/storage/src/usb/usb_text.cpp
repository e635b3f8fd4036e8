/*
 * Parses the USB text lists and the sectors of backup disks. DevListScan gathers the lines of one
 * device at a time until the wanted bus and device numbers turn up, and IdListLookup walks a
 * vendor's block to find names. Both read a stream that the caller opens and closes, and small
 * owning structs free their buffers on every return path. The sector tests work on bytes already
 * in memory.
 */
#include "keststorage/usb_text.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <syslog.h>

#include "kest/byteorder.h"
#include "kest/str.h"
#include "kest/szlist.h"
#include "kest/usbbkp.h"

namespace kusb {

namespace {

struct Line {
    char *p = nullptr;
    size_t cap = 0;
    ~Line() { free(p); }
    bool Next(FILE *fp) { return getline(&p, &cap, fp) >= 0; }
};

// The allocation can fail, so p must be checked before use. The tokenizer is given the address of
// p, and the destructor frees whatever p holds at the end.
struct TokList {
    KLIBSZLIST *p = KLIBCSzListAlloc(1024);
    ~TokList() { KLIBCSzListFree(p); }
};

// The token after the key, or NULL.
const char *FieldGet(const KLIBSZLIST *pTokens, const char *szKey)
{
    // The bound i + 1 keeps a key that is the last token, with no value after it, from reading
    // past the list.
    for (int i = 0; i + 1 < pTokens->nItem; ++i)
        if (strcmp(pTokens->items[i], szKey) == 0)
            return pTokens->items[i + 1];
    return nullptr;
}

// A number at the start of the field (blanks first); what follows is ignored,
// as "1.5" gives 1. 0 when none stands there.
template <typename T> T Number(const KLIBSZLIST *pTokens, const char *szKey, int base)
{
    const char *s = FieldGet(pTokens, szKey);
    if (s == nullptr)
        return 0;
    s += strspn(s, " \t");
    T value = 0;
    // A value too large for T sets ec and so also gives 0.
    auto [stop, ec] = std::from_chars(s, s + strlen(s), value, base);
    return ec == std::errc() ? value : 0;
}

void Text(const KLIBSZLIST *pTokens, const char *szKey, char (&out)[128])
{
    // Without the key, out keeps what an earlier line put there; a longer text is cut to 127
    // characters.
    if (const char *s = FieldGet(pTokens, szKey)) {
        size_t n = strnlen(s, sizeof out - 1);
        memcpy(out, s, n);
        out[n] = '\0';
    }
}

// The name part of an ID-list line: trimmed, cut to cb - 1 characters.
void CopyName(const char *szRest, char *szOut, int cb)
{
    size_t n = strlen(szRest);
    char *copy = static_cast<char *>(malloc(n + 1));
    // A failed allocation leaves the output as it was, so the caller's fallback name survives.
    if (copy == nullptr)
        return;
    memcpy(copy, szRest, n + 1);
    KLIBCStrTrimSpace(copy, nullptr);
    n = strnlen(copy, size_t(cb) - 1);
    memcpy(szOut, copy, n);
    szOut[n] = '\0';
    free(copy);
}

} // namespace

// Returns 1 with *pValues filled, 0 when the device is not listed, -1 when out of memory; *pValues
// is written only for 1. A match is returned at its first I: line, so class, subclass and driver
// are those of the first interface listed.
int DevListScan(FILE *fp, int bus, int device, const char *szSrc, DevValues *pValues)
{
    TokList tokens;
    if (tokens.p == nullptr)
        return -1;
    DevValues v;
    bool seen = false; // a T: line was read for the values held
    auto wanted = [&] { return seen && v.bus == bus && v.device == device; };
    Line line;
    while (line.Next(fp)) {
        char kind = line.p[0];
        if (kind != 'T' && kind != 'P' && kind != 'I' && kind != 'C' && kind != 'S')
            continue;
        KLIBCSzListClear(tokens.p);
        int n;
        if (kind == 'C' || kind == 'S') {
            // Steps over "C:*" or "S:", with min keeping the pointer inside a shorter line. Blanks
            // are no delimiters here, so "Product=USB Disk" keeps its value whole. "#Ifs= 1 Cfg#=
            // 1" therefore yields " 1 Cfg#" as the value of "#Ifs", which Number reads as 1.
            size_t skip = kind == 'C' ? 3 : 2;
            char *text = line.p + std::min(skip, strlen(line.p));
            KLIBCStrTrimSpace(text, nullptr);
            n = KLIBCStrTok(text, "\n=", &tokens.p);
        } else {
            // The brackets are delimiters so that "Cls=08(stor.)" leaves "08" as a token of its
            // own.
            n = KLIBCStrTok(line.p, " \t\n()=", &tokens.p);
        }
        if (n < 0)
            return -1; // out of memory
        if (n <= 0) {
            syslog(LOG_ERR, "%s:%d fail to parse the line. [%s]", szSrc, __LINE__, line.p);
            continue;
        }
        const KLIBSZLIST *t = tokens.p;
        switch (kind) {
        case 'T':
            // A new device: one listed without interfaces ends here.
            if (wanted()) {
                *pValues = v;
                return 1;
            }
            v = DevValues();
            seen = true;
            v.bus = Number<int32_t>(t, "Bus", 10);
            v.level = Number<int32_t>(t, "Lev", 10);
            v.port = Number<int32_t>(t, "Port", 10);
            v.device = Number<int32_t>(t, "Dev#", 10);
            v.speed = Number<int32_t>(t, "Spd", 10);
            break;
        case 'P':
            v.vendorId = Number<uint32_t>(t, "Vendor", 16);
            v.productId = Number<uint32_t>(t, "ProdID", 16);
            break;
        case 'S':
            Text(t, "Product", v.product);
            Text(t, "Manufacturer", v.manufacturer);
            Text(t, "SerialNumber", v.serial);
            break;
        case 'C':
            v.interfaces = Number<int32_t>(t, "#Ifs", 10);
            break;
        case 'I':
            v.ifClass = Number<int32_t>(t, "Cls", 16);
            v.ifSubClass = Number<int32_t>(t, "Sub", 16);
            Text(t, "Driver", v.driver);
            if (wanted()) {
                *pValues = v;
                return 1;
            }
            // Not the wanted device: with seen cleared, its further I: lines cannot match until
            // the next T: line starts another one.
            v = DevValues();
            seen = false;
            break;
        }
    }
    // No T: line follows the last device, so one listed without interfaces is returned here.
    if (!wanted())
        return 0;
    v.ifClass = 0;
    v.ifSubClass = 0;
    *pValues = v;
    return 1;
}

int IdListLookup(FILE *fp, uint32_t vendorId, char *szVendor, int cbVendor, uint32_t productId,
                 char *szProduct, int cbProduct)
{
    // Ids are matched as text of at least four hex digits: 0x46d becomes "046d", and a product key
    // starts with the tab that indents product lines. Lines indented by two tabs cannot match it.
    char vendorKey[16], productKey[16];
    snprintf(vendorKey, sizeof vendorKey, "%04lx", (unsigned long)vendorId);
    snprintf(productKey, sizeof productKey, "\t%04lx", (unsigned long)productId);
    size_t vendorLen = strlen(vendorKey), productLen = strlen(productKey);
    Line line;
    bool inVendor = false;
    while (line.Next(fp)) {
        if (!inVendor) {
            if (strncasecmp(line.p, vendorKey, vendorLen) == 0) {
                CopyName(line.p + vendorLen, szVendor, cbVendor);
                inVendor = true;
            }
            continue;
        }
        if (line.p[0] != '\t')
            return 0; // the next vendor: the product is not listed
        if (strncasecmp(line.p, productKey, productLen) == 0) {
            CopyName(line.p + productLen, szProduct, cbProduct);
            return 0;
        }
    }
    return -1;
}

// Needs a full 512-byte sector. The answer is the type byte of the first partition entry, or one
// of the kBkp codes for the first test that fails.
int BkpPartitionType(const uint8_t *pSector)
{
    if (pSector[510] != 0x55 || pSector[511] != 0xAA)
        return kBkpNoSignature;
    uint8_t type = pSector[450];
    if (type != 0x07 && type != 0x0B && type != 0x83)
        return kBkpBadType;
    // The start sector is stored little-endian: the bytes C1 3E 00 00 read as 0x3EC1, which is
    // 16065.
    return load_le32(pSector + 454) == USBBKP_PART_START ? type : kBkpBadStart;
}

bool BkpMarkerOk(const uint8_t *pSector)
{
    return memcmp(pSector, USBBKP_MARKER, sizeof USBBKP_MARKER) == 0; // with its zero byte
}

} // namespace kusb
