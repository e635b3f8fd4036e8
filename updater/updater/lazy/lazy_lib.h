// The updater starts four times at every boot, and those runs rarely call ICU,
// libxml2, OpenSSL, the record store's library or crypt: mapping and relocating
// them (and the C++ runtime ICU brings along) was most of the program's start.
// So the program is linked without them. The sources of this folder define the
// few entry points the code calls; each opens its library at the first call and
// hands over to the real function. A library that cannot be opened fails the
// call the way the function itself reports a failure, so the caller's own
// failure path runs.
#pragma once

namespace klazy {

struct Library {
    const char *szSoname;
    void *handle;
    bool tried;
};

// szSymbol of lib, the library opened at the first call; nullptr (logged) when
// the library or the symbol is missing. errno is left as it was.
void *Symbol(Library &lib, const char *szSymbol);

}  // namespace klazy

// The name the library exports, after the header's renaming (ICU's version suffix).
#define KLAZY_NAME_(x) #x
#define KLAZY_NAME(x) KLAZY_NAME_(x)
// The real fn of lib, typed as its header declares it.
#define KLAZY_REAL(lib, fn) reinterpret_cast<decltype(&fn)>(klazy::Symbol(lib, KLAZY_NAME(fn)))
