// Lines of the LVM reporting tools through the parsers the listings use: the
// group, volume, PV and colon lines, and the path and name checks. No input
// may crash them, and every text field they fill ends inside its size.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "kest/lvm.h"
#include "keststorage/lvm_text.h"

template <size_t N>
static void Terminated(const char (&field)[N])
{
    if (memchr(field, '\0', N) == nullptr) abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // An exact-size copy, so that ASan sees any read past the line.
    std::vector<char> bytes(data, data + size);
    std::string_view line(bytes.data(), bytes.size());

    LVM_VG_SB sb;
    memset(&sb, 0x5A, sizeof sb);
    if (kstor::LvmVgLineParse(line, &sb)) {
        Terminated(sb.name);
        Terminated(sb.path);
        Terminated(sb.uuid);
        if (strncmp(sb.path, "/dev/", 5) != 0) abort();
    }

    LVM_LV_INFO lv;
    memset(&lv, 0x5A, sizeof lv);
    std::string_view vgPath = line.substr(0, line.size() / 3);
    if (kstor::LvmLvLineParse(line.substr(line.size() / 3), vgPath, &lv)) {
        Terminated(lv.name);
        Terminated(lv.path);
        Terminated(lv.uuid);
    }

    LVM_PV_SB pv;
    memset(&pv, 0x5A, sizeof pv);
    if (kstor::LvmPvLineParse(line, &pv)) {
        Terminated(pv.pvName);
        Terminated(pv.vgPath);
        Terminated(pv.vgUuid);
        if (pv.pvCount < 0) abort();
    }
    // The public form over a NUL-terminated copy.
    std::string text(line);
    memset(&pv, 0x5A, sizeof pv);
    if (KESTLVMPVParseLine(text.data(), &pv) == 0) Terminated(pv.pvName);

    std::string_view name;
    if (kstor::LvmPvNameLine(line, &name) && name.empty()) abort();

    kstor::LvmColonFields f = kstor::LvmColonLineSplit(line);
    if (f.cSep < 0 || f.cSep > 3) abort();

    LVM_PATH_INFO info;
    memset(&info, 0x5A, sizeof info);
    if (kstor::LvmPathSplit(line, &info)) {
        Terminated(info.vgPath);
        Terminated(info.vgName);
        Terminated(info.lvName);
        if (info.vgNumber < 0 || !kstor::LvmDevPathOk(info.vgPath)) abort();
        if (info.lvName[0] != '\0' && !kstor::LvmLvNameOk(info.lvName)) abort();
    }
    uint64_t number = 0;
    (void)kstor::LvmNumber(line, &number);
    return 0;
}
