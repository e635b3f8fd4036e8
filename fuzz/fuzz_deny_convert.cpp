// Any bytes as a deny list through the wide-form check and the widening.
// Besides "no crash, nothing read past the data": whatever the conversion
// writes reads as converted, so a rerun leaves it alone.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../updater/updater_lib/src/security/deny_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A copy of exactly the input, so a read past it is caught.
    char *bytes = static_cast<char *>(std::malloc(size ? size : 1));
    if (bytes == nullptr)
        return 0;
    for (size_t i = 0; i < size; ++i)
        bytes[i] = char(data[i]);
    if (!updtdeny::IsWide(bytes, size)) {
        std::string out = updtdeny::Widen(bytes, size);
        if (out.size() != size / updtdeny::kOldRec * updtdeny::kNewRec)
            std::abort();
        if (!out.empty() && !updtdeny::IsWide(out.data(), out.size()))
            std::abort();
    }
    std::free(bytes);
    return 0;
}
