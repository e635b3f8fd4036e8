// A layer hash for the virtual-space tests, freed at the end of its scope.
#pragma once

#include <string>

#include "kest/szhash.h"

namespace storage_test {

struct Hash {
    KLIBSZHASH *p = KLIBCSzHashAlloc(1024);
    Hash() = default;
    Hash(Hash &&o) noexcept : p(o.p) { o.p = nullptr; }
    Hash(const Hash &) = delete;
    Hash &operator=(const Hash &) = delete;
    ~Hash() { KLIBCSzHashFree(p); }
    Hash &Set(const char *k, const char *v)
    {
        KLIBCSzHashSetValue(&p, k, v);
        return *this;
    }
    std::string Get(const char *k) const
    {
        const char *v = KLIBCSzHashGetValue(p, k);
        return v != nullptr ? v : "<none>";
    }
};

}  // namespace storage_test
