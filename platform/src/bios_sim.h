// The host simulation of the BIOS device (see kest/plat_bios.h for its files).
#pragma once
#include <cstdint>

namespace kplat::bios {

// Whether fd is the simulated device; when it is, *pAnswer is the answer to
// code and the result 0, or -1 with errno as the state file asks. The request
// is logged either way.
bool Query(int fd, uint32_t code, uint32_t *pAnswer, int *pResult);

}  // namespace kplat::bios
