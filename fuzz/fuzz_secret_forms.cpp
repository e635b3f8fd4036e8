// Arbitrary bytes as a line of the rsync secrets file, as a stored password
// checked for the current form, and through the byte-count decode and
// decipher path of the password steps. Besides "no crash": the parsed parts
// lie inside the line, and the cipher keeps the byte count and gives the
// bytes back when applied twice.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "backup/backup_step.h"
#include "crypt/crypt_step.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view in(reinterpret_cast<const char *>(data), size);

    updtbkp::SecretsLine line;
    if (updtbkp::ParseSecretsLine(in, &line)) {
        const char *end = in.data() + in.size();
        if (line.auth.data() < in.data() || line.secret.data() + line.secret.size() > end ||
            line.auth.data() + line.auth.size() + 1 != line.secret.data() ||
            line.secret.data()[-1] != '|')
            abort();
    }

    (void)updtcrypt::IsCurrentForm(in);

    std::string bytes, plain, back;
    if (updtcrypt::DecodeBytes(in, &bytes) && bytes.size() <= in.size()) {
        if (updtcrypt::CipherBytes(bytes, &plain) &&
            (plain.size() != bytes.size() || !updtcrypt::CipherBytes(plain, &back) || back != bytes))
            abort();
    }

    // The stored text as the files hold it: up to its first zero byte.
    std::string stored(in.substr(0, in.find('\0')));
    std::string fresh;
    (void)updtcrypt::OlderToCurrent(stored.c_str(), &fresh);
    return 0;
}
