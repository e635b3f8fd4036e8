// The one source of names nobody can predict: temporaries, aside names and
// private names in folders other users write (/tmp, shares). A pid or the
// time can be guessed, and a guessed name can be taken first.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace kfile {

// cb bytes from the kernel's random source (getrandom, or /dev/urandom where
// the kernel is older than 3.17): true, or false with errno when neither
// gives them.
bool RandomBytes(void *p, size_t cb);

// cch lower-case hex digits from RandomBytes; "" when it failed (errno set).
inline std::string RandomHex(size_t cch)
{
    static const char kHex[] = "0123456789abcdef";
    std::string out(cch, '0');
    unsigned char b[64];
    if (cch > 2 * sizeof b || !RandomBytes(b, (cch + 1) / 2)) return std::string();
    for (size_t i = 0; i < cch; ++i) out[i] = kHex[(b[i / 2] >> (i % 2 ? 0 : 4)) & 0xf];
    return out;
}

} // namespace kfile
