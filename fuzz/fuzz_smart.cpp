// SMART blocks and sense data come from disks: any bytes through the attribute
// lookup, both raw-value parsers, the IDENTIFY text and integrity checks and the
// SAT sense decoding stay inside their buffers and terminate their texts.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kest/smartctl.h"
#include "keststorage/smart_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // One 512-byte block from the input, zero-padded.
    uint8_t block[512] = {};
    memcpy(block, data, size < sizeof block ? size : sizeof block);

    kstor::SmartValuesOrder(block, true);
    kstor::SmartValuesOrder(block, true);
    int t194 = SmartAttr194Get(block), t190 = SmartAttr190Get(block);
    if (t194 < -1 || t194 > 255 || t190 < -1 || t190 > 255)
        abort();

    // Every entry through both parsers; the format name is the input's tail.
    std::string format;
    if (size > sizeof block)
        format.assign(reinterpret_cast<const char *>(data + sizeof block), size - sizeof block);
    const char *formats[] = {format.c_str(), "raw48", "raw64", "hex64", "msec24hour32"};
    for (int i = 0; i < SMART_ATTR_COUNT; ++i) {
        const uint8_t *entry = block + 2 + i * SMART_ATTR_SIZE;
        char text[SMART_RAW_TEXT_SIZE + 8];
        memset(text, 0x7F, sizeof text);
        SmartAttribRawValueParse(text, entry);
        if (memchr(text, '\0', SMART_RAW_TEXT_SIZE) == nullptr || text[SMART_RAW_TEXT_SIZE] != 0x7F)
            abort();
        for (const char *f : formats) {
            memset(text, 0x7F, sizeof text);
            SmartAttribRawValueParseByFormat(text, entry, f);
            if (memchr(text, '\0', SMART_RAW_TEXT_SIZE) == nullptr || text[SMART_RAW_TEXT_SIZE] != 0x7F)
                abort();
        }
    }

    // IDENTIFY fields, at every length the callers and beyond use.
    bool intact = kstor::AtaIdentifyIntact(block);
    if (block[510] != 0xA5 && !intact)
        abort();
    for (int len : {0, 1, 8, 20, 63, 64, 65, 400}) {
        char out[80];
        memset(out, 0x7F, sizeof out);
        AtaIdStringGet(out, block + 20, len);
        int cap = len > 64 ? 64 : len;
        if (memchr(out, '\0', size_t(cap) + 1) == nullptr)
            abort();
        for (size_t i = size_t(cap) + 1; i < sizeof out; ++i)
            if (out[i] != 0x7F)
                abort();
    }

    // Sense data and status fields from the first bytes.
    kstor::SatOutcome o;
    o.status = block[0];
    o.hostStatus = uint16_t(block[1] & 0x0F);
    o.driverStatus = uint16_t(block[2] & 0x0F);
    o.sense = block + 4;
    o.senseLen = block[3] % 33;
    for (bool ck : {false, true}) {
        uint8_t count = 0;
        bool has = false;
        int rc = kstor::SatOutcomeDecode(o, ck, &count, &has);
        if (rc != 0 && rc != -1)
            abort();
        if (has && (rc != 0 || !ck || o.senseLen < 22))
            abort();
    }
    return 0;
}
