/*
 * Reads the address from the stored PDC file into szPDC. No size is passed, so the caller must
 * supply room for the address and its NUL; UGFetchQuery gives 16 bytes.
 */
#include <cstring>
#include <new>

#include "kest/err.h"
#include "kest/win.h"
#include "win_internal.h"

int KESTWinIGetPDCIP(char *szPDC)
{
    if (szPDC == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    try {
        std::string text;
        if (!kwin::ReadSmallFile(SZF_WIN_PDC_IP, &text)) {
            KLIB_ERR(ERR_OPEN_FAILED);
            return -1;
        }
        std::string_view addr;
        // A nonzero result is itself the error code to report.
        if (uint32_t e = kwin::PdcAddrParse(text, &addr)) {
            KLIB_ERR(e);
            return -1;
        }
        std::memcpy(szPDC, addr.data(), addr.size());
        szPDC[addr.size()] = '\0';
        return 1;
    } catch (const std::bad_alloc &) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
}
