// Text and bytes the file-system and partition code reads from outside: the
// first line of sfdisk and of du, an ext super block, the signature sector and
// volume paths. Any input is parsed without reading past it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "kest/volume.h"
#include "keststorage/storage_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view text(reinterpret_cast<const char *>(data), size);

    uint64_t start = 0, kib = 0;
    int64_t cb = 0;
    uint32_t type = 0;
    (void)kstor::SfdiskLineParse(text, &start, &cb, &type);
    if (kstor::DuLineParse(text, &kib) && (text.empty() || text[0] < '0' || text[0] > '9')) abort();

    // Exact-size copies, so that ASan sees any read past them.
    std::vector<uint8_t> super(data, data + (size < 256 ? size : 256));
    int ext = kstor::ExtSuperBlockType(super.data(), super.size());
    if (ext != -1 && ext != 2 && ext != 3) abort();
    std::vector<uint8_t> sector(data, data + (size < 512 ? size : 512));
    (void)kstor::KestSignatureOk(sector.data(), sector.size());

    float percent = -1;
    if (kstor::ProgressPercentParse(text, &percent) && !(percent >= 0 && percent <= 100)) abort();

    std::string path(text.substr(0, text.find('\0')));
    KESTVOLPATH vp = {-1, -1};
    int r = KESTVolumePathParse(path.c_str(), &vp);
    if (r == 1 && (vp.number < 0 || (vp.volClass != 1 && vp.volClass != 2 && vp.volClass != 4 && vp.volClass != 8)))
        abort();
    if (r != 0 && r != 1) abort();
    return 0;
}
