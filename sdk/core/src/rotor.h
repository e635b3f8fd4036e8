// The one-rotor byte machine behind the record-store value scrambler and the
// string cipher: a permutation, a reflector pairing the 256 byte values and
// the permutation's inverse, derived from 13 characters of crypt() output.
// Applying the machine twice gives the input back.
//
// The tables decide whether stored values written by one build can be read by
// another: the generator below and the default keys must never change.
#pragma once

#include <crypt.h>
#include <sys/stat.h>
#include <syslog.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kest/err.h"
#include "kest/file.h"

// Root-only settings file that may replace the built-in crypt() key and salt
// of each machine (so a unit can use its own); without it the defaults hold.
#define KEST_ROTOR_CONF "/etc/kestcipher.conf"

struct KRotorSpec {
    const char *szKeyName;   // setting that replaces szKey
    const char *szSaltName;  // setting that replaces szSalt
    const char *szKey;       // built-in crypt() key
    const char *szSalt;      // built-in crypt() salt
    uint32_t uiStart;        // generator start value
};

// Record-store value scrambler.
inline constexpr KRotorSpec kRotorBdb = {"bdb_key", "bdb_salt", "Kb7!rEc0", "rs", 123u};
// String cipher.
inline constexpr KRotorSpec kRotorCipher = {"cipher_key", "cipher_salt", "Kc3#pWd9", "cs", 4817u};

struct KRotor {
    uint8_t perm[256];
    uint8_t refl[256];
    uint8_t inv[256];
};

// Builds the tables from the 13 seed characters.
inline void KRotorFromSeed(KRotor &r, const char *seed, uint32_t uiStart)
{
    constexpr uint32_t kMul = 5u;
    constexpr uint32_t kPrime = 65521u;
    uint32_t state = uiStart;
    for (int i = 0; i < 13; ++i)
        state = state * uint32_t(uint8_t(seed[i])) + uint32_t(i);

    bool paired[256] = {};
    for (int i = 0; i < 256; ++i) {
        r.perm[i] = uint8_t(i);
        r.refl[i] = 0;
    }
    for (int i = 0; i < 256; ++i) {
        state = state * kMul + uint32_t(uint8_t(seed[i % 13]));
        uint32_t draw = state % kPrime;
        int k = 255 - i;
        int ic = int(draw & 0xFFu) % (k + 1);
        draw >>= 8;
        uint8_t t = r.perm[k];
        r.perm[k] = r.perm[ic];
        r.perm[ic] = t;
        // Every index above k is paired, so an unpaired k always finds an
        // unpaired partner below it (the count of unpaired indices 0..k is even).
        if (paired[k] || k == 0)
            continue;
        ic = int(draw & 0xFFu) % k;
        while (paired[ic])
            ic = (ic + 1) % k;
        r.refl[k] = uint8_t(ic);
        r.refl[ic] = uint8_t(k);
        paired[k] = paired[ic] = true;
    }
    for (int i = 0; i < 256; ++i)
        r.inv[r.perm[i]] = uint8_t(i);
}

// Reads one setting of KEST_ROTOR_CONF into szOut (size cbOut). Returns 1 when
// set, 0 when the file or the key is absent (the error record is left as it
// was), -1 when the file is not a root-only regular file or cannot be read.
inline int KRotorSetting(const char *szName, char *szOut, int cbOut)
{
    struct stat st;
    if (0 != lstat(KEST_ROTOR_CONF, &st))
        return 0;
    if (!S_ISREG(st.st_mode) || 0 != st.st_uid || 0 != (st.st_mode & 077)) {
        syslog(LOG_ERR, "%s:%d [%s] must be a regular file of root with mode 0600 or 0400.", KLIB_SRC,
               __LINE__, KEST_ROTOR_CONF);
        KLIBCErrSet(ERR_ACCESS_DENIED, KLIB_SRC, __LINE__);
        return -1;
    }
    unsigned int code = KLIBCErrGet();
    const char *szFile = KLIBCErrGetFile();
    int line = KLIBCErrGetLine();
    int r = KLIBCFileGetKeyValue(KEST_ROTOR_CONF, szName, szOut, cbOut, 0);
    if (r > 1)
        return 1;
    if (0 == r || 1 == r) {  // absent or empty: the built-in value holds
        KLIBCErrSet(code, szFile, line);
        return 0;
    }
    return -1;
}

// Builds the tables of a machine: crypt() of its key and salt (settings or
// built-in) gives the 13 seed characters. 0, or -1 with the error record set.
inline int KRotorBuild(KRotor &r, const KRotorSpec &def)
{
    char szKey[128];
    char szSalt[64];
    int rk = KRotorSetting(def.szKeyName, szKey, int(sizeof(szKey)));
    if (rk < 0)
        return -1;
    int rs = KRotorSetting(def.szSaltName, szSalt, int(sizeof(szSalt)));
    if (rs < 0)
        return -1;
    struct crypt_data *pData = static_cast<struct crypt_data *>(calloc(1, sizeof(struct crypt_data)));
    if (nullptr == pData) {
        KLIBCErrSet(ERR_OUT_OF_MEMORY, KLIB_SRC, __LINE__);
        return -1;
    }
    const char *szHash = crypt_r(rk ? szKey : def.szKey, rs ? szSalt : def.szSalt, pData);
    int ret = -1;
    if (nullptr == szHash || '*' == szHash[0] || strlen(szHash) < 13) {
        syslog(LOG_ERR, "%s:%d crypt failed.", KLIB_SRC, __LINE__);
        KLIBCErrSet(ERR_UNKNOWN, KLIB_SRC, __LINE__);
    } else {
        KRotorFromSeed(r, szHash, def.uiStart);
        ret = 0;
    }
    explicit_bzero(pData, sizeof(struct crypt_data));
    free(pData);
    explicit_bzero(szKey, sizeof(szKey));
    return ret;
}

// One byte through the machine at position p of block b (both 0..255).
inline uint8_t KRotorStep(const KRotor &r, uint8_t x, unsigned p, unsigned b)
{
    unsigned v = r.perm[(x + p) & 0xFFu];
    v = r.refl[(v + b) & 0xFFu];
    v = r.inv[(v - b) & 0xFFu];
    return uint8_t(v - p);
}

// Runs bytes start..start+n-1 of a value through the machine (a byte's step
// depends on its place in the whole value); in and out may be the same buffer.
inline void KRotorApplyAt(const KRotor &r, const uint8_t *in, uint8_t *out, size_t start, size_t n)
{
    for (size_t i = start; i < start + n; ++i)
        out[i] = KRotorStep(r, in[i], unsigned(i) & 0xFFu, unsigned(i >> 8) & 0xFFu);
}

// Runs n bytes through the machine; in and out may be the same buffer.
inline void KRotorApply(const KRotor &r, const uint8_t *in, uint8_t *out, size_t n)
{
    KRotorApplyAt(r, in, out, 0, n);
}

// The same machine as lookup tables, for long runs (64 KiB, built once): a
// step at position p of block b is step[b][(x + p) & 0xFF] - p, so a value
// within one block reads one row of 256 bytes.
struct KRotorTables {
    uint8_t step[256][256];
};

inline void KRotorTablesBuild(const KRotor &r, KRotorTables &t)
{
    for (unsigned b = 0; b < 256; ++b)
        for (unsigned y = 0; y < 256; ++y)
            t.step[b][y] = KRotorStep(r, uint8_t(y), 0, b);
}

// KRotorApplyAt through the tables: the same bytes.
inline void KRotorApplyTablesAt(const KRotorTables &t, const uint8_t *in, uint8_t *out, size_t start, size_t n)
{
    const size_t stop = start + n;
    for (size_t i = start; i < stop;) {
        const uint8_t *row = t.step[(i >> 8) & 0xFFu];
        const size_t end = stop - i < 256 - (i & 0xFFu) ? stop : (i | 0xFFu) + 1;
        for (; i < end; ++i) {
            const unsigned p = unsigned(i) & 0xFFu;
            out[i] = uint8_t(row[(in[i] + p) & 0xFFu] - p);
        }
    }
}

// KRotorApply through the tables: the same bytes.
inline void KRotorApplyTables(const KRotor &, const KRotorTables &t, const uint8_t *in, uint8_t *out, size_t n)
{
    KRotorApplyTablesAt(t, in, out, 0, n);
}
