// Internal helpers of the string hash: hashing, probing, growth.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kest/err.h"
#include "kest/szhash.h"

namespace szhash {

constexpr uint32_t kFirstBuckets = 31;
constexpr uint32_t kMinStr = 512;

inline char *StrArea(KLIBSZHASH *p) { return reinterpret_cast<char *>(&p->slots[p->nBuckets]); }

inline bool Live(const KLIBSZHASHSLOT &s) { return s.szKey != nullptr; }
inline bool Empty(const KLIBSZHASHSLOT &s) { return s.szKey == nullptr && s.szValue == nullptr; }

// The sum of the key's 4-byte groups read big-endian (a short last group
// padded with zero bytes at its end), modulo the slot count. The slot order
// decides the order pairs are written out, so this must not vary by host.
inline uint32_t Hash(const char *szKey, uint32_t nBuckets)
{
    const auto *p = reinterpret_cast<const unsigned char *>(szKey);
    size_t len = std::strlen(szKey);
    uint32_t sum = 0;
    for (size_t i = 0; i < len; i += 4) {
        uint32_t g = 0;
        for (size_t k = 0; k < 4; ++k) g = (g << 8) | (i + k < len ? p[i + k] : 0u);
        sum += g;
    }
    return sum % nBuckets;
}

// Slot holding the key, or -1.
inline int Find(const KLIBSZHASH *p, const char *szKey)
{
    uint32_t n = p->nBuckets, h = Hash(szKey, n);
    const KLIBSZHASHSLOT *s = p->slots;
    if (Live(s[h]) && std::strcmp(s[h].szKey, szKey) == 0) return int(h);
    if (Empty(s[h])) return -1;
    for (uint32_t i = (h + 1) % n; i != h; i = (i + 1) % n) {
        if (Empty(s[i])) return -1;
        if (Live(s[i]) && std::strcmp(s[i].szKey, szKey) == 0) return int(i);
    }
    return -1;
}

// Slot in which to store the key: its live slot, else the first removed or
// empty slot on its probe path; -1 when every slot is live with other keys.
inline int Choose(const KLIBSZHASH *p, const char *szKey)
{
    uint32_t n = p->nBuckets, h = Hash(szKey, n);
    const KLIBSZHASHSLOT *s = p->slots;
    if (Empty(s[h]) || (Live(s[h]) && std::strcmp(s[h].szKey, szKey) == 0)) return int(h);
    int remembered = -1;
    for (uint32_t i = (h + 1) % n; i != h; i = (i + 1) % n) {
        if (Live(s[i])) {
            if (std::strcmp(s[i].szKey, szKey) == 0) return int(i);
            continue;
        }
        if (remembered < 0) remembered = int(i);
        if (Empty(s[i])) break;
    }
    // A removed slot at the hash itself is the last resort.
    if (remembered < 0 && !Live(s[h])) remembered = int(h);
    return remembered;
}

// Copies a text with its NUL at pFree; the caller has checked cbFree.
inline char *StoreText(KLIBSZHASH *p, const char *sz, size_t len)
{
    char *dst = p->pFree;
    std::memcpy(dst, sz, len + 1);
    p->pFree += len + 1;
    p->cbFree -= int32_t(len + 1);
    return dst;
}

// Makes room for cbNeed more string bytes (and keeps a quarter of the slots
// free), rebuilding into a new block when needed. fForce: a larger table is
// needed whatever the load. Returns the block to use (p itself or its
// replacement, p then freed), or NULL with ERR_OUT_OF_MEMORY leaving p intact.
KLIBSZHASH *Reserve(KLIBSZHASH *p, size_t cbNeed, bool fForce);

// A private copy of a text that lives in a block about to be freed by growth.
class TextGuard {
public:
    TextGuard() = default;
    TextGuard(const TextGuard &) = delete;
    TextGuard &operator=(const TextGuard &) = delete;
    ~TextGuard() { std::free(m_p); }
    bool Protect(const KLIBSZHASH *p, const char *&sz)
    {
        auto b = reinterpret_cast<uintptr_t>(p), s = reinterpret_cast<uintptr_t>(sz);
        size_t cb = sizeof(KLIBSZHASH) + sizeof(KLIBSZHASHSLOT) * size_t(p->nBuckets) + p->cbStr;
        if (s < b || s >= b + cb) return true;
        m_p = strdup(sz);
        if (m_p == nullptr) return false;
        sz = m_p;
        return true;
    }

private:
    char *m_p = nullptr;
};

} // namespace szhash
