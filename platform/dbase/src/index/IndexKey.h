#pragma once
// Index keys as they sit in a tag's nodes, and their order.
//   C  the expression's bytes in the table's code page, padded with spaces to the key length;
//      compared as bytes.
//   N  12 bytes: byte 0 is 0x34 plus the digits before the point (less for smaller
//      fractions), byte 1 holds the sign in its top bit (writers differ in the rest of it),
//      bytes 2-11 twenty BCD digits, most significant first; compared by value.
//   D  the Julian day number as a little-endian IEEE double (0 for a blank date); compared
//      by value.
// Equal keys are ordered by record number ascending, in descending tags too.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "Decimal.h"

namespace dbase::mdx {

enum class KeyType : char { Character = 'C', Numeric = 'N', Date = 'D' };

inline constexpr std::size_t kNumericKeyLength = 12;
inline constexpr std::size_t kDateKeyLength = 8;
inline constexpr std::size_t kMaxCharacterKeyLength = 100;

// The numeric key of a value. width is what byte 1 records of the number's field width
// (the dBASE programs write width * 4 + 1); it plays no part in the order. Digits past the
// twentieth are rounded away.
std::array<std::uint8_t, kNumericKeyLength> encodeNumericKey(const Decimal& value, int width);
// nullopt when a nibble is not a digit.
std::optional<Decimal> decodeNumericKey(std::span<const std::uint8_t> key);

std::array<std::uint8_t, kDateKeyLength> encodeDateKey(double julianDay);
double decodeDateKey(std::span<const std::uint8_t> key);

// Julian day number of a civil date (proleptic Gregorian); and back.
std::int64_t julianDay(int year, int month, int day);
void civilFromJulian(std::int64_t jd, int& year, int& month, int& day);

// The order of one tag: key type and direction.
struct KeyOrder {
    KeyType type = KeyType::Character;
    bool descending = false;

    // -1, 0, 1 by key value alone, in the tag's direction.
    int compareKeys(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) const;
    // Keys first, then record numbers ascending.
    int compare(std::span<const std::uint8_t> a, std::uint32_t ra, std::span<const std::uint8_t> b,
                std::uint32_t rb) const
    {
        if (const int c = compareKeys(a, b); c != 0)
            return c;
        return ra < rb ? -1 : (ra > rb ? 1 : 0);
    }
};

// A readable form of a key for messages: C as its bytes (non-printing bytes as \xNN), N as
// its decimal value, D as YYYY-MM-DD.
std::string describeKey(KeyType type, std::span<const std::uint8_t> key);

} // namespace dbase::mdx
