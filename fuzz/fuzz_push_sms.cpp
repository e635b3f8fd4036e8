// Outside text of the push and SMS senders: curl's header file, curl's output
// (the reply line) and the SMS URL filler. A status is only taken from a
// status line; the reply is one line within its size; in a filled URL the
// values appear only as unreserved characters or %XX (the separator raw).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "../sdk/network/src/notify_internal.h"

static bool Unreserved(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Every byte is unreserved or part of a %XX with upper-case hex.
static bool Encoded(std::string_view s)
{
    for (size_t i = 0; i < s.size(); ++i) {
        if (Unreserved(s[i])) continue;
        if (s[i] != '%' || i + 2 >= s.size()) return false;
        for (size_t j = i + 1; j <= i + 2; ++j)
            if (!((s[j] >= '0' && s[j] <= '9') || (s[j] >= 'A' && s[j] <= 'F'))) return false;
        i += 2;
    }
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view in(reinterpret_cast<const char *>(data), size);

    int status = -1;
    std::string rest;
    if (knotify::HttpStatus(in, &status, &rest) && (status < 0 || status >= 100000)) abort();

    size_t cb = size > 0 ? data[0] % 64 : 0;
    std::string reply;
    if (knotify::ReplyLine(in, cb, &reply)) {
        if (reply.size() > cb - 1 || reply == "\n" || reply.find('\n') < reply.size() - 1) abort();
    }

    // "<value>\0<separator>"
    size_t nul = in.find('\0');
    std::string_view value = in.substr(0, nul);
    std::string_view sep = nul == std::string_view::npos ? std::string_view() : in.substr(nul + 1, 3);
    std::string whole = knotify::UrlEncode(value);
    if (!Encoded(whole)) abort();
    std::string url = "https://h/?u=@@USER@@&t=@@TEXT@@";
    if (!knotify::ReplaceFirst(&url, "@@USER@@", whole)) return 0;
    std::string text = knotify::UrlEncodeText(value, sep);
    if (knotify::ReplaceFirst(&url, "@@TEXT@@", text)) {
        if (url.size() > knotify::kSmsUrlMax) abort();
        // The placeholders are gone for good: no value brings one back.
        if (url.find("@@") != std::string::npos && sep.find('@') == std::string_view::npos) abort();
    }
    // Without a separator the text is encoded whole.
    if (sep.empty() && !Encoded(text)) abort();
    return 0;
}
