/*
 * Gathers a subject and a body, line by line, from the section that scan_ picks out, each cut to
 * its size limit less one byte. Body lines count only after a subject was seen.
 */
#include "notify_internal.h"

namespace knotify {

bool CustomContent::Feed(std::string_view line)
{
    switch (scan_.Feed(line)) {
    case SectionScanner::kBefore:
        return true;
    case SectionScanner::kEnd:
        return false;
    case SectionScanner::kLine:
        break;
    }
    constexpr std::string_view kSubject = "Subject: ";
    size_t at = line.find(kSubject);
    if (at != std::string_view::npos) {
        seenSubject_ = true;
        std::string_view s = TrimTail(line);
        // Trimming can take the blank off a bare "Subject: ", so the marker is searched again.
        at = s.find(kSubject);
        s = at == std::string_view::npos ? std::string_view() : s.substr(at + kSubject.size());
        subject_.assign(s.substr(0, cbSubject_ > 0 ? cbSubject_ - 1 : 0));
        return true;
    }
    if (!seenSubject_ || cbBody_ == 0) return true;
    // The min keeps the subtraction from wrapping; with cbBody_ 100 and 90 bytes held, 9 fit.
    size_t room = cbBody_ - 1 - std::min(body_.size(), cbBody_ - 1);
    body_.append(line.substr(0, room));
    return true;
}

bool SmsLineText(std::string_view line, std::string_view *text)
{
    constexpr std::string_view kSubject = "Subject: ";
    size_t at = line.find(kSubject);
    if (at == std::string_view::npos) return false;
    *text = line.substr(at + kSubject.size());
    return true;
}

} // namespace knotify
