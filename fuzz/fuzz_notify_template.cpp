// Notification templates as outside text: the section scanner, the mail split,
// the customised reader and the one-pass tag fill, over arbitrary bytes. The
// input is "<tag>\n<tags>\0<text>": tags are "key=value" lines. A subject never
// holds a line break, the customised body stays within its buffer, and a fill
// never adds a line.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "../sdk/network/src/notify_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view in(reinterpret_cast<const char *>(data), size);
    size_t nl = in.find('\n');
    std::string_view tag = in.substr(0, nl == std::string_view::npos ? 0 : nl);
    std::string_view rest = nl == std::string_view::npos ? in : in.substr(nl + 1);
    size_t nul = rest.find('\0');
    std::string_view tagText = nul == std::string_view::npos ? std::string_view() : rest.substr(0, nul);
    std::string_view text = nul == std::string_view::npos ? rest : rest.substr(nul + 1);

    knotify::TagList tags;
    for (size_t pos = 0; pos < tagText.size();) {
        size_t end = tagText.find('\n', pos);
        std::string_view line = tagText.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        size_t eq = line.find('=');
        if (eq != std::string_view::npos) tags.emplace_back(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
        if (end == std::string_view::npos) break;
        pos = end + 1;
    }

    // Lines of the text, each with its line break.
    knotify::SectionScanner scan(tag);
    knotify::CustomContent custom(tag, 64, 128);
    std::string section;
    bool ended = false, customOpen = true;
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find('\n', pos);
        size_t len = end == std::string_view::npos ? text.size() - pos : end - pos + 1;
        std::string_view line = text.substr(pos, len);
        pos += len;
        if (customOpen) customOpen = custom.Feed(line);
        if (ended) continue;
        switch (scan.Feed(line)) {
        case knotify::SectionScanner::kLine:
            if (knotify::IsHeaderLine(line)) abort();
            section.append(knotify::TrimTail(line));
            section += '\n';
            break;
        case knotify::SectionScanner::kEnd:
            ended = true;
            break;
        case knotify::SectionScanner::kBefore:
            break;
        }
    }
    if (custom.Subject().size() > 63 || custom.Body().size() > 127) abort();
    if (custom.Subject().find('\n') != std::string::npos) abort();

    std::string filled = knotify::FillTags(section, tags);
    auto lines = [](std::string_view s) { return std::count(s.begin(), s.end(), '\n'); };
    if (lines(filled) > lines(section)) abort();
    std::string subject, body;
    if (knotify::MailSplit(filled, &subject, &body)) {
        if (subject.find('\n') != std::string::npos || body.size() > filled.size()) abort();
    }
    std::string joined = knotify::SmsJoin(knotify::FillTags(text, tags), " ");
    if (joined.find('\n') != std::string::npos) abort();
    return 0;
}
