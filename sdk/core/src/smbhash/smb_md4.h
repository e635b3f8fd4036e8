// MD4 message digest (RFC 1320), as the NT password hash uses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ksmb {

// Running state of one digest: Md4Init first, then Md4Update as often as needed, then Md4Final
// once.
struct Md4 {
    uint32_t st[4];
    // Message length in bytes; Md4Final turns it into the bit count that ends the padding.
    uint64_t cbTotal;
    uint8_t buf[64];
    // Bytes waiting in buf, below 64 between calls because a full block is consumed at once.
    size_t cbBuf;
};

// s must be 1 to 31, since a shift by 32 is undefined for a 32-bit value.
inline uint32_t Md4Rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

// One 64-byte block into the state.
inline void Md4Block(uint32_t st[4], const uint8_t *p)
{
    // The words are assembled from bytes as little-endian, so the result depends on neither the
    // host's byte order nor the alignment of p.
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = uint32_t(p[4 * i]) | (uint32_t(p[4 * i + 1]) << 8) | (uint32_t(p[4 * i + 2]) << 16) |
               (uint32_t(p[4 * i + 3]) << 24);
    uint32_t a = st[0], b = st[1], c = st[2], d = st[3];
    // f picks y or z bit by bit under x_, g takes the majority of the three, and h is their
    // parity.
    auto f = [](uint32_t x_, uint32_t y, uint32_t z) { return (x_ & y) | (~x_ & z); };
    auto g = [](uint32_t x_, uint32_t y, uint32_t z) { return (x_ & y) | (x_ & z) | (y & z); };
    auto h = [](uint32_t x_, uint32_t y, uint32_t z) { return x_ ^ y ^ z; };
    static const int kS1[4] = {3, 7, 11, 19};
    static const int kS2[4] = {3, 5, 9, 13};
    static const int kS3[4] = {3, 9, 11, 15};
    // Order in which the second round reads the message words; kK3 does the same for the third.
    static const int kK2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
    static const int kK3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    for (int i = 0; i < 16; ++i) {
        uint32_t t = Md4Rotl(a + f(b, c, d) + x[i], kS1[i % 4]);
        // The four registers shift by one place per step, so sixteen steps bring each back to its
        // own role four times.
        a = d; d = c; c = b; b = t;
    }
    for (int i = 0; i < 16; ++i) {
        uint32_t t = Md4Rotl(a + g(b, c, d) + x[kK2[i]] + 0x5A827999u, kS2[i % 4]);
        a = d; d = c; c = b; b = t;
    }
    for (int i = 0; i < 16; ++i) {
        uint32_t t = Md4Rotl(a + h(b, c, d) + x[kK3[i]] + 0x6ED9EBA1u, kS3[i % 4]);
        a = d; d = c; c = b; b = t;
    }
    // Adding to the old state, not replacing it, chains this block to those before it.
    st[0] += a; st[1] += b; st[2] += c; st[3] += d;
}

inline void Md4Init(Md4 &m)
{
    m.st[0] = 0x67452301u;
    m.st[1] = 0xEFCDAB89u;
    m.st[2] = 0x98BADCFEu;
    m.st[3] = 0x10325476u;
    m.cbTotal = 0;
    m.cbBuf = 0;
}

inline void Md4Update(Md4 &m, const uint8_t *p, size_t n)
{
    m.cbTotal += n;
    while (n > 0) {
        // Fills the block up to 64 bytes at most: with 60 buffered and 10 given, 4 complete the
        // block and 6 start the next.
        size_t take = 64 - m.cbBuf < n ? 64 - m.cbBuf : n;
        memcpy(m.buf + m.cbBuf, p, take);
        m.cbBuf += take;
        p += take;
        n -= take;
        if (64 == m.cbBuf) {
            Md4Block(m.st, m.buf);
            m.cbBuf = 0;
        }
    }
}

// Writes the digest (the four words little-endian) and clears the state.
inline void Md4Final(Md4 &m, uint8_t out[16])
{
    // Taken before padding, because the Md4Update calls below also add to cbTotal.
    uint64_t cBits = m.cbTotal * 8;
    static const uint8_t kPad[64] = {0x80};
    // Pads to 56 modulo 64, leaving room for the 8 length bytes. With 3 bytes buffered it adds 53;
    // with 60 it adds 60 and spills into a second block. At least one byte is added, so the 0x80
    // marker is present.
    size_t cbPad = m.cbBuf < 56 ? 56 - m.cbBuf : 120 - m.cbBuf;
    Md4Update(m, kPad, cbPad);
    uint8_t len[8];
    for (int i = 0; i < 8; ++i)
        len[i] = uint8_t(cBits >> (8 * i));
    Md4Update(m, len, 8);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            out[4 * i + j] = uint8_t(m.st[i] >> (8 * j));
    // Volatile writes keep the compiler from dropping the wipe as dead stores.
    volatile uint8_t *pWipe = reinterpret_cast<volatile uint8_t *>(&m);
    for (size_t i = 0; i < sizeof(m); ++i)
        pWipe[i] = 0;
}

inline void Md4Digest(const void *p, size_t n, uint8_t out[16])
{
    Md4 m;
    Md4Init(m);
    Md4Update(m, static_cast<const uint8_t *>(p), n);
    Md4Final(m, out);
}

}  // namespace ksmb
