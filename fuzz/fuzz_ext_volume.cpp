// A mount-table line and a device name, both from outside (the kernel's
// table, the hot-plug files): the device match, the share name, label and
// map key derived from the line stay inside their fields and never read past
// the input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "kest/volume.h"
#include "keststorage/ext_volume_text.h"

namespace {

template <size_t N> void CheckField(const char (&field)[N])
{
    if (memchr(field, 0, N) == nullptr) abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // "<device name>\n<mount line>", each in a heap block of its exact size.
    std::string_view all(reinterpret_cast<const char *>(data), size);
    size_t nl = all.find('\n');
    if (nl == std::string_view::npos) return 0;
    std::vector<char> name(all.begin(), all.begin() + long(nl));
    std::vector<char> line(all.begin() + long(nl) + 1, all.end());
    std::string_view nameView(name.data(), name.size());

    kvol::MountLine m;
    if (!kvol::MountLineSplit(std::string_view(line.data(), line.size()), &m)) return 0;
    int32_t part = -7;
    if (kvol::MountDevMatch(m.dev, nameView, &part) && part < -1) abort();

    EXT_VOLUME_INFO v{};
    kvol::CopyField(v.mountPath, m.dir);
    kvol::CopyField(v.fileSystem, kvol::FsName(m.type));
    for (const kvol::ExtClass *cls : {&kvol::kUSBClass, &kvol::kSATAClass}) {
        kvol::MountShare share = kvol::ShareFromMountPath(v.mountPath, *cls);
        std::string derived = share.kind != 0 ? std::string(share.text)
                                              : cls->szShareWord + std::string(kvol::VolNumberText(v.mountPath, cls->szVolPrefix));
        kvol::CopyField(v.shareName, derived);
        kvol::CopyField(v.sharePath, std::string(v.mountPath) + "/" + cls->szShareWord);
        kvol::CopyField(v.label, kvol::Label(cls->szDiskWord, part, part));
        std::string key = kvol::MapKey(nameView, v.mountPath);
        if (!nameView.empty() && (key.size() < nameView.size() + 1 || key[nameView.size()] != '|')) abort();
        CheckField(v.shareName);
        CheckField(v.sharePath);
        CheckField(v.label);
    }
    CheckField(v.mountPath);
    CheckField(v.fileSystem);
    return 0;
}
