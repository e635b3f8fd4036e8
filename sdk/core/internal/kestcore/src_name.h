// KLIB_SRC for library sources: the including file's own name without folder
// and extension ("file_get_key_value"), taken from __FILE__ at compile time.
// The build force-includes this header, so the name stays right when several
// sources are compiled as one unity batch.
#pragma once
#ifdef __cplusplus

namespace klib_src {

struct Name {
    char text[96];
};

consteval Name Stem(const char* path)
{
    const char* start = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/')
            start = p + 1;
    const char* end = start;
    for (const char* p = start; *p; ++p)
        if (*p == '.')
            end = p;
    if (end == start)
        for (end = start; *end; ++end) {
        }
    Name n{};
    for (unsigned i = 0; start + i < end && i + 1 < sizeof n.text; ++i)
        n.text[i] = start[i];
    return n;
}

template <Name N>
struct Holder {
    static constexpr Name value = N;
};

}  // namespace klib_src

#define KLIB_SRC_OF_FILE (::klib_src::Holder<::klib_src::Stem(__FILE__)>::value.text)
#ifndef KLIB_SRC
#define KLIB_SRC KLIB_SRC_OF_FILE
#endif

#endif
