// The loader of the appliance's run-time libraries (flash cache, HA).
#pragma once

namespace kstor {

// The symbol of the library: *pHandle is opened first when NULL (RTLD_LAZY |
// RTLD_NODELETE) and kept on success. NULL with the error record:
// ERR_BAD_PARAMETERS, ERR_OPEN_FAILED (no library) or ERR_UNKNOWN (no
// symbol). Logs name szSrc.
void *LibSymbolGet(const char *szSrc, void **pHandle, const char *szLibrary, const char *szSymbol);

}  // namespace kstor
