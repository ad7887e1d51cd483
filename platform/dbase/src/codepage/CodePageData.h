#pragma once
// The code pages' tables, generated from ICU by scripts/make-codepage-data into
// CodePageData.cpp, so that every platform converts alike (Windows has no ICU).
#include <cstdint>
#include <span>
#include <string_view>

namespace dbase::codepage_data {

// Single-byte pages: the character of every byte, kUnmapped where the page has none.
inline constexpr char16_t kUnmapped = 0xFFFF;
// Double-byte pages, their single bytes: kLead starts a pair, kBadByte is one U+FFFD.
inline constexpr char16_t kLead = 0xFFFE;
inline constexpr char16_t kBadByte = 0xFFFF;
// Their pairs: kBadByte is one U+FFFD for the lead byte alone, after which the second byte is
// read afresh; kBadPair is one U+FFFD for both bytes.
inline constexpr char16_t kBadPair = 0xFFFD;

struct SingleBytePage {
    int number;
    std::u16string_view chars; // 256
};

// A character whose bytes are not the first sequence that decodes to it (single bytes in
// order, then pairs in order); empty bytes: the page does not encode it at all.
struct EncodeException {
    char32_t ch;
    std::string_view bytes;
};

struct DoubleBytePage {
    int number;
    std::u16string_view single;      // 256
    const std::u16string_view* rows; // 256, by lead byte; empty for other bytes
    std::span<const EncodeException> exceptions;
};

std::span<const SingleBytePage> singleBytePages();
std::span<const DoubleBytePage> doubleBytePages();

} // namespace dbase::codepage_data
