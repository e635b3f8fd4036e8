// The record store's value scrambler as the floors use it: the step table of
// its machine is built once, before any timed loop, so that a floor scrambles
// or unscrambles a value by one table lookup per byte, the cheapest form of
// the machine (the machine is its own inverse).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#ifndef KLIB_SRC
#define KLIB_SRC "bench"
#endif
#include "rotor.h"

namespace benchscramble {

inline const KRotorTables &Tables()
{
    static const KRotorTables *s = [] {
        KRotor r;
        if (KRotorBuild(r, kRotorBdb) != 0) abort();
        auto *t = new KRotorTables;
        KRotorTablesBuild(r, *t);
        return t;
    }();
    return *s;
}

// Bytes off..off+n-1 of a stored value through the machine, into the same
// places of out.
inline void Apply(const void *in, size_t off, size_t n, void *out)
{
    KRotorApplyTablesAt(Tables(), static_cast<const uint8_t *>(in), static_cast<uint8_t *>(out), off, n);
}

} // namespace benchscramble

namespace benchscramble {

// A stored value unscrambled into *buf: the text up to its first NUL.
inline std::string_view Text(const void *data, size_t size, std::string *buf)
{
    buf->resize(size + 1);
    Apply(data, 0, size, buf->data());
    (*buf)[size] = '\0';
    return std::string_view(buf->data(), strnlen(buf->data(), size));
}

} // namespace benchscramble
