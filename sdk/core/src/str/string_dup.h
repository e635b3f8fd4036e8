// A malloc'ed copy of a text, freed on scope exit.
#pragma once
#include <cstdlib>
#include <cstring>

namespace strutil {

class HeapText {
public:
    explicit HeapText(const char *sz) : m_p(sz != nullptr ? strdup(sz) : nullptr) {}
    HeapText(const HeapText &) = delete;
    HeapText &operator=(const HeapText &) = delete;
    ~HeapText() { std::free(m_p); }
    char *get() const { return m_p; }

private:
    char *m_p;
};

} // namespace strutil
