// The stored form of a string list: 32-bit big-endian words, offsets from the block start.
#pragma once
#include <cstdint>

namespace szlist_record {

constexpr uint32_t kOffAlloc = 0;
constexpr uint32_t kOffCount = 4;
constexpr uint32_t kOffFree = 8;
constexpr uint32_t kOffSort = 12;
constexpr uint32_t kOffLow = 16;
constexpr uint32_t kOffEmpty = 20;
constexpr uint32_t kHead = 24;
constexpr uint32_t kSlot = 4;

} // namespace szlist_record
