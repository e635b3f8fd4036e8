// Any bytes as an old deny list through the widening. Besides "no crash,
// nothing read past the data": every address the widening writes is a text a
// reader matches.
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
    std::string out = updtdeny::Widen(bytes, size);
    if (out.size() != size / updtdeny::kOldRec * updtdeny::kNewRec)
        std::abort();
    for (size_t at = 0; at < out.size(); at += updtdeny::kNewRec)
        if (!updtdeny::IsTextField(out.data() + at + 4))
            std::abort();
    std::free(bytes);
    return 0;
}
