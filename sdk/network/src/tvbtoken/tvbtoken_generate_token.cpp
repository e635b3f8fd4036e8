/*
 * Derives a token from a serial by chained digests: the digest of the whole serial sets the number
 * of rounds, and each round digests the current text joined with its own digest.
 */
#include <cstdio>
#include <string>
#include <syslog.h>

#include "kest/err.h"
#include "kest/tvbtoken.h"

// A digest of the chain; the texts are not logged, as they give the token.
static bool TokenDigest(const std::string &text, char (&out)[33])
{
    if (GetMd5String(text.c_str(), out, sizeof out) == 0) return true;
    syslog(LOG_ERR, "Failed to get md5 string from \"%s\".", "-");
    return false;
}

int KESTTvbtokenGenerateToken(const char *szSerial, char *szToken, int cbToken)
{
    if (szSerial == nullptr || szToken == nullptr || cbToken <= 0) {
        syslog(LOG_ERR, "Parameter error");
        KLIB_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    char d[33], a[33];
    if (!TokenDigest(szSerial, d)) return -1;
    char first = d[0];
    // The first hex digit gives 1 to 16 rounds: '0' gives 1, 'a' gives 1 + 10 = 11.
    int rounds = 1 + (first >= 'a' ? first - 'a' + 10 : first - '0');
    // Only the first 32 characters start the chain.
    std::string b = std::string(szSerial).substr(0, 32);
    for (int i = 0; i < rounds; ++i) {
        char next[33];
        if (!TokenDigest(b, a) || !TokenDigest(b + a, next)) return -1;
        b = next;
    }
    std::snprintf(szToken, size_t(cbToken), "%s", b.c_str());
    return 0;
}
