/*
 * Splits a volume path into its class, its number and the length of its first part:
 * "/volumeUSB3/a" gives the USB class, 3 and 11. Only the text is judged, not whether the volume
 * exists.
 */
#include <charconv>

#include "kest/volume.h"
#include "keststorage/volume_name.h"

bool kvol::VolumeNameParse(std::string_view path, VolumeName *pName)
{
    // Longest prefixes first: "/volumeUSB1" also begins with "/volume".
    static constexpr struct {
        std::string_view prefix;
        int32_t volClass;
    } kPrefixes[] = {
        {"/volumeUSB", KEST_VOLUME_CLASS_USB},
        {"/volumeSATA", KEST_VOLUME_CLASS_ESATA},
        {"/volumeX", KEST_VOLUME_CLASS_INTERNAL_X},
        {"/volume", KEST_VOLUME_CLASS_INTERNAL},
    };
    for (const auto &p : kPrefixes) {
        if (path.substr(0, p.prefix.size()) != p.prefix)
            continue;
        std::string_view rest = path.substr(p.prefix.size());
        size_t digits = rest.find_first_not_of("0123456789");
        if (digits == std::string_view::npos)
            digits = rest.size();
        // The number must end the first part: "/volume1/a" passes, "/volume1x" and "/volumes" do
        // not.
        if (digits < rest.size() && rest[digits] != '/')
            return false;
        // "/volume01" is refused, while "/volume0" passes.
        if (digits > 1 && rest[0] == '0')
            return false;
        // A prefix without digits, such as "/volume", is accepted as number 0.
        int32_t number = 0;
        if (digits > 0 && std::from_chars(rest.data(), rest.data() + digits, number).ec != std::errc())
            return false;  // too large for a volume number
        if (pName != nullptr)
            *pName = {p.volClass, number, p.prefix.size() + digits};
        return true;
    }
    return false;
}
