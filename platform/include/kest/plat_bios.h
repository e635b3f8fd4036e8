/* The appliance's BIOS device /dev/kestbios: open it, ask it one question
 * through the query request, close it.
 *
 * On the appliance, and for a device node anywhere, the query is the real
 * request 0xC0084B17 (read and write, 8 bytes: the request code in, the answer
 * out). Off the appliance, a /dev/kestbios that is a regular file with a state
 * file "/dev/kestbios.biossim" beside it is a simulated device; the state file
 * holds lines
 *   <code>=<answer>   the answer to that request code (decimal or 0x hex);
 *                     codes not listed answer 0
 *   errno=<n>         every request fails with that errno
 * and each request is appended to KPLAT_DIR "/bios.calls" as "query <code>"
 * (hexadecimal, 0x...). */
#ifndef KEST_PLAT_BIOS_H
#define KEST_PLAT_BIOS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KPLAT_BIOS_DEVICE "/dev/kestbios"
/* The appliance's number for the query request, used as it stands. */
#define KPLAT_BIOS_QUERY_REQUEST 0xC0084B17u

/* The query record, in the device's (the machine's) byte order. */
typedef struct _tag_KPLAT_BIOS_QUERY_ {
    uint32_t code;   /* request code */
    uint32_t answer; /* zero on input */
} KPLAT_BIOS_QUERY;

/* open(2) of KPLAT_BIOS_DEVICE read-write; the descriptor, or -1 with errno. */
int KPlatBiosOpen(void);
/* The query request on a descriptor of KPlatBiosOpen; 0, or -1 with errno. */
int KPlatBiosQuery(int fd, KPLAT_BIOS_QUERY *pQuery);
int KPlatBiosClose(int fd);

/* The export-map request, a read of one 32-bit value; the simulation answers
 * it as a query of the same code. 0, or -1 with errno. */
#define KPLAT_BIOS_EXPORT_MAP_REQUEST 0x40044B29u
int KPlatBiosExportMapGet(int fd, uint32_t *pValue);

#ifdef __cplusplus
}
#endif

#endif
