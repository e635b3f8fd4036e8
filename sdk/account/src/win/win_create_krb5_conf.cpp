/*
 * Writes the Kerberos configuration for a realm, with a kdc line for each accepted server when
 * addresses are wanted. The text is built whole in memory before WriteWhole gets it, so a refused
 * realm leaves the file untouched. Success is 1, not 0, and WINIDoKrb5Login tests for exactly
 * that.
 */
#include <syslog.h>

#include <new>
#include <string>

#include "kest/err.h"
#include "kest/win.h"
#include "win_internal.h"

int KESTWinCreateKrb5Conf(const KESTWINJOIN *pJoin, int fWithAddr, int fKdcLookup)
{
    if (pJoin == nullptr) {
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    try {
        std::string list;
        if (fWithAddr && pJoin->szPasswordServer[0] != '\0')
            list.assign(pJoin->szPasswordServer, strnlen(pJoin->szPasswordServer, sizeof pJoin->szPasswordServer));
        const std::string_view realm(pJoin->szRealm, strnlen(pJoin->szRealm, sizeof pJoin->szRealm));
        // The realm and the addresses become lines of the file: checked names only.
        if (!realm.empty() && !kwin::RealmOk(realm)) {
            KLIB_ERR(ERR_BAD_PARAMETERS);
            return -1;
        }
        // dns_lookup_kdc is false only when a server list was taken and fKdcLookup is not 1;
        // without a list it is true whatever fKdcLookup says.
        std::string text = "[libdefaults]\n\tdefault_realm = " + std::string(realm) +
                           "\n\tdns_lookup_realm = true\n\tdns_lookup_kdc = " +
                           (list.empty() || fKdcLookup == 1 ? "true" : "false") + "\n\n[realms]\n\t" +
                           std::string(realm) + " = {\n";
        if (fWithAddr) {
            size_t i = 0;
            while (i <= list.size() && !list.empty()) {
                size_t end = list.find(',', i);
                if (end == std::string::npos) end = list.size();
                std::string_view entry = std::string_view(list).substr(i, end - i);
                // "dc1:88,*,dc2" gives kdc lines for dc1 and dc2: the port is cut off and "*" is
                // passed over. A bad host drops only its own entry.
                if (entry != "*" && !entry.empty()) {
                    std::string_view host = entry.substr(0, entry.find(':'));
                    if (!kwin::ServerEntryOk(host)) {
                        syslog(LOG_ERR, "%s:%d skip bad server entry", KLIB_SRC, __LINE__);
                    } else {
                        text += "\t\tkdc = " + std::string(host) + "\n";
                    }
                }
                i = end + 1;
            }
        }
        text += "\t}\n";
        if (uint32_t e = kwin::WriteWhole(SZF_WIN_KRB5_CONF, text)) {
            // Callers see two kinds of failure: a failed write keeps its code, anything else
            // becomes ERR_OPEN_FAILED.
            KLIB_ERR(e == ERR_WRITE_FAILED ? e : ERR_OPEN_FAILED);
            return -1;
        }
        return 1;
    } catch (const std::bad_alloc &) {
        KLIB_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
}
