/*
 * Text helpers for external volumes: they split a mount table line, match a device to a disk name
 * and partition, and derive numbers, map keys, share texts and labels from paths. They read no
 * files and set no error code; a text that does not fit gives false or an empty result.
 * VolNumberText returns a view into its argument, which must outlive it.
 */
#include <charconv>

#include "keststorage/ext_volume_text.h"

namespace kvol {

// The kernel writes a blank, tab, newline and backslash of a mount's device
// or path as \040, \011, \012 and \134; any other backslash is kept.
static std::string MountFieldDecode(std::string_view field)
{
    static constexpr struct {
        std::string_view code;
        char c;
    } kEscapes[] = {{"\\040", ' '}, {"\\011", '\t'}, {"\\012", '\n'}, {"\\134", '\\'}, {"\\\\", '\\'}};
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size();) {
        bool done = false;
        for (const auto &e : kEscapes) {
            if (field.substr(i, e.code.size()) == e.code) {
                out += e.c;
                // Stepping over the whole code keeps its result from being decoded again: \134040
                // becomes the text \040, not a blank.
                i += e.code.size();
                done = true;
                break;
            }
        }
        if (!done) out += field[i++];
    }
    return out;
}

bool MountLineSplit(std::string_view line, MountLine *pLine)
{
    std::string_view field[6];
    size_t n = 0;
    for (size_t i = 0; i < line.size();) {
        i = line.find_first_not_of(" \t\n", i);
        if (i == std::string_view::npos) break;
        size_t end = line.find_first_of(" \t\n", i);
        if (end == std::string_view::npos) end = line.size();
        // A mount line has exactly six fields. Testing before the store also keeps n inside the
        // array.
        if (n == 6) return false;
        field[n++] = line.substr(i, end - i);
        i = end;
    }
    if (n != 6) return false;
    try {
        *pLine = {MountFieldDecode(field[0]), MountFieldDecode(field[1]), field[2], field[3]};
    } catch (...) {
        return false; // no room for the texts: the line is passed over
    }
    return true;
}

// For the name sdb, /dev/sdb gives part -1 (the whole disk) and /dev/sdb1 gives 1, while /dev/sdba
// is refused. *pPart is untouched on false.
bool MountDevMatch(std::string_view dev, std::string_view name, int32_t *pPart)
{
    if (name.empty() || !dev.starts_with("/dev/") || dev.substr(5, name.size()) != name) return false;
    std::string_view rest = dev.substr(5 + name.size());
    if (rest.empty()) {
        *pPart = -1;
        return true;
    }
    int32_t part = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), part);
    // from_chars accepts a minus sign, so the digit test is what refuses a rest of "-1", which
    // would otherwise pass for the whole disk.
    if (ec != std::errc() || end != rest.data() + rest.size() || rest.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    *pPart = part;
    return true;
}

// With the prefix "/volumeUSB", "/volumeUSB12/usbshare" gives "12". An empty result means another
// prefix, no digits, or something else mixed into them.
std::string_view VolNumberText(std::string_view mountPath, std::string_view prefix)
{
    if (!mountPath.starts_with(prefix)) return {};
    std::string_view rest = mountPath.substr(prefix.size());
    size_t end = rest.find('/');
    std::string_view digits = rest.substr(0, end);
    if (digits.find_first_not_of("0123456789") != std::string_view::npos) return {};
    return digits;
}

std::string MapKey(std::string_view guid, std::string_view mountPath)
{
    if (guid.empty()) return {};
    std::string key(guid);
    key += '|';
    size_t dash = mountPath.rfind('-');
    // The text after the last dash tells the mounts of one guid apart: guid G and a path ending in
    // "-2" give "G|2", a path without a dash gives "G|".
    if (dash != std::string_view::npos) key += mountPath.substr(dash + 1);
    return key;
}

MountShare ShareFromMountPath(std::string_view mountPath, const ExtClass &cls)
{
    // The share word is looked for first, so a path holding both words is kind 1. The text runs
    // from the word to the end of the path.
    size_t at = mountPath.find(cls.szShareWord);
    if (at != std::string_view::npos) return {1, mountPath.substr(at)};
    at = mountPath.find(cls.szBackupWord);
    if (at != std::string_view::npos) return {2, mountPath.substr(at)};
    return {};
}

std::string Label(std::string_view word, int32_t number, int32_t part)
{
    std::string label(word);
    label += std::to_string(number);
    // A negative part means the whole disk and adds nothing: word "Disk ", number 3 and part 2
    // give "Disk 3 Partition 2", part -1 gives "Disk 3".
    if (part >= 0) label += " Partition " + std::to_string(part);
    return label;
}

} // namespace kvol
