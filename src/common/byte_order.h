/*
 * Fixed-width little-endian reads and writes on raw byte buffers for the instrument's wire fields.
 * The caller must supply at least 2, 4 or 8 bytes at `at`.
 */
#pragma once

#include <cstddef>
#include <cstdint>

namespace vesk {

// All multi-byte fields on the instrument's wires are little-endian.

inline void PutLe16(uint8_t* at, uint16_t value) {
  // Each cast keeps only the low eight bits of the shifted value.
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

inline void PutLe32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline void PutLe64(uint8_t* at, uint64_t value) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Both bytes are promoted to int before the shift, so the high byte is not lost.
inline uint16_t GetLe16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }

inline uint32_t GetLe32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
         (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
}

inline uint64_t GetLe64(const uint8_t* at) {
  // The low word comes first: bytes 01 00 00 00 02 00 00 00 give 0x0000000200000001.
  return static_cast<uint64_t>(GetLe32(at)) | (static_cast<uint64_t>(GetLe32(at + 4)) << 32);
}

}  // namespace vesk
