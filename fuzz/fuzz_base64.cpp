// Base64 text comes from configuration files: decoding any bytes, into any
// capacity, stays inside the buffers, and what decodes completely encodes back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kest/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) return 0;
    // The first byte picks the output capacity, the rest is the text.
    size_t cap = data[0] % 2 == 0 ? size : data[0] % 16;
    const char *text = reinterpret_cast<const char *>(data + 1);
    size_t cch = size - 1;

    std::vector<uint8_t> out(cap);
    size_t cb = cap;
    int rc = KESTEncodingBase64Decode(text, cch, out.data(), &cb);
    if (cb > cap) abort();
    if (rc == 1) {
        // A complete decode of canonical text encodes back to the same text.
        std::vector<char> enc((cb + 2) / 3 * 4 + 1);
        if (!KESTEncodingBase64Encode(out.data(), uint32_t(cb), enc.data(), enc.size(), 0)) abort();
        std::vector<uint8_t> again(cb + 1);
        size_t cb2 = again.size();
        if (KESTEncodingBase64Decode(enc.data(), strlen(enc.data()), again.data(), &cb2) != 1) abort();
        if (cb2 != cb || memcmp(again.data(), out.data(), cb) != 0) abort();
    }

    // The raw bytes survive an encode and decode.
    std::vector<char> enc((cch + 2) / 3 * 4 + 1);
    if (!KESTEncodingBase64Encode(text, uint32_t(cch), enc.data(), enc.size(), 0)) abort();
    std::vector<uint8_t> back(cch + 1);
    size_t cbBack = back.size();
    if (KESTEncodingBase64Decode(enc.data(), strlen(enc.data()), back.data(), &cbBack) != 1) abort();
    if (cbBack != cch || memcmp(back.data(), text, cch) != 0) abort();
    // Too small by one byte: refused, not cut.
    if (!enc.empty() && KESTEncodingBase64Encode(text, uint32_t(cch), enc.data(), enc.size() - 1, 0)) abort();
    return 0;
}
