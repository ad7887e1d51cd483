#pragma once
// Little-endian integers in a file's bytes: every multi-byte value the engine reads or writes
// by hand goes through these. The caller has checked that the bytes are there.
#include <cstddef>
#include <cstdint>

namespace dbase {

template <class Byte> constexpr std::uint16_t loadLe16(const Byte* p)
{
    return std::uint16_t(std::uint8_t(p[0]) | std::uint8_t(p[1]) << 8);
}

template <class Byte> constexpr std::uint32_t loadLe32(const Byte* p)
{
    return std::uint32_t(std::uint8_t(p[0])) | std::uint32_t(std::uint8_t(p[1])) << 8 |
           std::uint32_t(std::uint8_t(p[2])) << 16 | std::uint32_t(std::uint8_t(p[3])) << 24;
}

template <class Byte> constexpr void storeLe16(Byte* p, std::uint16_t v)
{
    p[0] = Byte(v & 0xFF);
    p[1] = Byte(v >> 8);
}

template <class Byte> constexpr void storeLe32(Byte* p, std::uint32_t v)
{
    for (std::size_t i = 0; i < 4; ++i)
        p[i] = Byte((v >> (8 * i)) & 0xFF);
}

} // namespace dbase
