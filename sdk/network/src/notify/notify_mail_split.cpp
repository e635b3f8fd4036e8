#include "notify_internal.h"

// The first line of the text (up to `limit`) that begins with the word.
static size_t LineStartingWith(std::string_view text, std::string_view word, size_t limit)
{
    for (size_t pos = 0; pos < limit && pos < text.size();) {
        if (text.substr(pos).starts_with(word)) return pos;
        size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    return std::string_view::npos;
}

namespace knotify {

bool MailSplit(std::string_view text, std::string *subject, std::string *body)
{
    constexpr std::string_view kSubject = "Subject:";
    size_t subj = LineStartingWith(text, kSubject, text.size());
    if (subj == std::string_view::npos) return false;
    size_t cut = text.find('\n', subj);
    if (cut == std::string_view::npos) return false;
    subject->assign(text.substr(subj + kSubject.size(), cut - subj - kSubject.size()));

    size_t start = text.find_first_not_of("\n\r ", cut + 1);
    if (start == std::string_view::npos) start = text.size();
    // The body moves down to the "Category:" line before the subject, or to
    // the subject line itself: both lines and the blank lines go, text before
    // them stays.
    size_t dest = LineStartingWith(text, "Category:", subj);
    if (dest == std::string_view::npos) dest = subj;
    body->assign(text.substr(0, dest));
    body->append(text.substr(start));
    return true;
}

} // namespace knotify
