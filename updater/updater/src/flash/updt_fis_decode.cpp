/*
 * Unpacks one raw FIS directory entry into host byte order. Numbers are stored big-endian; bytes
 * 36 to 247 are not decoded, and pbEntry must point at 256 readable bytes.
 */
#include <cstring>

#include "kest/byteorder.h"
#include "kest/updt_flash.h"

void UPDTFisDecode(const void *pbEntry, UPDTFISENTRY *pEntry)
{
    const uint8_t *p = static_cast<const uint8_t *>(pbEntry);
    memset(pEntry, 0, sizeof *pEntry);
    memcpy(pEntry->name, p, 16);
    pEntry->flash_base = load_be32(p + 16);
    pEntry->mem_base = load_be32(p + 20);
    pEntry->size = load_be32(p + 24);
    pEntry->entry_point = load_be32(p + 28);
    pEntry->data_length = load_be32(p + 32);
    pEntry->desc_cksum = load_be32(p + 248);
    pEntry->file_cksum = load_be32(p + 252);
}
