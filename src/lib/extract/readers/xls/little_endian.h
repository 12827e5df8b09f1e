#pragma once

#include <cstdint>

// Little-endian integers at a byte position, as the compound file and its BIFF records store them. The caller
// checks that the bytes are there.

namespace zev {

inline std::uint16_t u16At(const std::uint8_t* p)
{
    return std::uint16_t(p[0] | (p[1] << 8));
}

inline std::uint32_t u32At(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

} // namespace zev
