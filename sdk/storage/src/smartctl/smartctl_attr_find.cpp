/*
 * Finds a SMART attribute by id in a values block and gives its raw value as an int, read back
 * from the text SmartAttribRawValueParse writes; -1 when it is absent.
 */
#include <cstdlib>

#include "keststorage/smart_decode.h"
#include "smartctl_internal.h"

namespace kstor {

const uint8_t *SmartAttrFind(const uint8_t values[512], uint8_t id)
{
    for (int i = 0; i < SMART_ATTR_COUNT; ++i) {
        const uint8_t *entry = values + 2 + i * SMART_ATTR_SIZE;
        // Id 0 marks an unused slot, so a search for it finds nothing.
        if (id != 0 && entry[0] == id)
            return entry;
    }
    return nullptr;
}

int SmartAttrRawGet(const uint8_t values[512], uint8_t id)
{
    const uint8_t *entry = values == nullptr ? nullptr : SmartAttrFind(values, id);
    if (entry == nullptr)
        return -1;
    char text[SMART_RAW_TEXT_SIZE];
    SmartAttribRawValueParse(text, entry);
    return atoi(text);
}

}  // namespace kstor
