/*
 * Turns numbers and dates into fixed-length key bytes and back, and puts keys in a tag's order.
 * Neither encoding sorts correctly as raw bytes, since a numeric key has its sign in the second
 * byte and a date key starts with its lowest byte. Comparison therefore decodes both keys first,
 * and describeKey uses the same decoders to make keys readable.
 */
#include "IndexKey.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace dbase::mdx {

namespace {

// Shifts the exponent so that negative ones fit an unsigned byte.
constexpr int kBias = 0x34;
constexpr std::size_t kBcdDigits = 20;

int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

} // namespace

std::array<std::uint8_t, kNumericKeyLength> encodeNumericKey(const Decimal& value, int width)
{
    std::array<std::uint8_t, kNumericKeyLength> key{};
    Decimal v = value;
    // The exponent counts digits before the decimal point, so 20 minus it is the number of
    // decimals that leaves 20 digits.
    if (v.digits.size() > kBcdDigits)
        v = v.rounded(int(kBcdDigits) - v.exponent);
    if (v.digits.size() > kBcdDigits) // rounding carried into a new leading digit
        v.digits.resize(kBcdDigits);
    v.normalize();
    const int w = std::clamp(width, 1, 31);
    // Zero gets one form without a sign, so a negative zero yields the same key.
    if (v.isZero()) {
        key[0] = kBias;
        key[1] = std::uint8_t(w << 2 | 1);
        return key;
    }
    // 123.45 has digits 12345 and exponent 3: this byte is 0x37, and the digit bytes start 12 34
    // 50 in hex.
    key[0] = std::uint8_t(std::clamp(kBias + v.exponent, 0, 255));
    // The clamp to 31 keeps the width clear of the sign bit: width 10 gives 0x29, or 0xA9 when
    // negative.
    key[1] = std::uint8_t((v.negative ? 0x80 : 0) | w << 2 | 1);
    for (std::size_t i = 0; i < v.digits.size(); ++i) {
        const auto d = std::uint8_t(v.digits[i] - '0');
        key[2 + i / 2] |= std::uint8_t(i % 2 == 0 ? d << 4 : d);
    }
    return key;
}

// Gives nothing for a short key or a half-byte above 9. The width is not read back, so it plays no
// part in comparisons.
std::optional<Decimal> decodeNumericKey(std::span<const std::uint8_t> key)
{
    if (key.size() < kNumericKeyLength)
        return std::nullopt;
    Decimal d;
    d.negative = (key[1] & 0x80) != 0;
    d.exponent = int(key[0]) - kBias;
    for (std::size_t i = 0; i < kBcdDigits; ++i) {
        const std::uint8_t b = key[2 + i / 2];
        const int digit = i % 2 == 0 ? b >> 4 : b & 0x0F;
        if (digit > 9)
            return std::nullopt;
        d.digits += char('0' + digit);
    }
    // All 20 digits were read, padding zeros included.
    d.normalize();
    return d;
}

std::array<std::uint8_t, kDateKeyLength> encodeDateKey(double julianDay)
{
    std::array<std::uint8_t, kDateKeyLength> key{};
    const auto bits = std::bit_cast<std::uint64_t>(julianDay);
    // Shifting fixes the order at lowest byte first, whatever the machine's own byte order.
    for (std::size_t i = 0; i < kDateKeyLength; ++i)
        key[i] = std::uint8_t(bits >> (8 * i));
    return key;
}

double decodeDateKey(std::span<const std::uint8_t> key)
{
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < kDateKeyLength && i < key.size(); ++i)
        bits |= std::uint64_t(key[i]) << (8 * i);
    return std::bit_cast<double>(bits);
}

// Counts years from March, so a leap day ends its year and January and February belong to the year
// before. For 2000-01-01, a is 1, y 6799 and m 10, which gives 2451545.
std::int64_t julianDay(int year, int month, int day)
{
    const std::int64_t a = (14 - month) / 12;
    const std::int64_t y = std::int64_t(year) + 4800 - a;
    const std::int64_t m = month + 12 * a - 3;
    return day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
}

void civilFromJulian(std::int64_t jd, int& year, int& month, int& day)
{
    const std::int64_t a = jd + 32044;
    // Undoes julianDay: 146097 days make 400 years and 1461 make four. Day 2451545 gives b 67, d
    // 99, e 306 and m 10, hence 2000-01-01.
    const std::int64_t b = (4 * a + 3) / 146097;
    const std::int64_t c = a - 146097 * b / 4;
    const std::int64_t d = (4 * c + 3) / 1461;
    const std::int64_t e = c - 1461 * d / 4;
    const std::int64_t m = (5 * e + 2) / 153;
    day = int(e - (153 * m + 2) / 5 + 1);
    month = int(m + 3 - 12 * (m / 10));
    year = int(100 * b + d - 4800 + m / 10);
}

int KeyOrder::compareKeys(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) const
{
    int c = 0;
    switch (type) {
    case KeyType::Character: {
        const std::size_t n = std::min(a.size(), b.size());
        c = sign(n ? std::memcmp(a.data(), b.data(), n) : 0);
        // When one key is a prefix of the other, the shorter comes first.
        if (c == 0 && a.size() != b.size())
            c = a.size() < b.size() ? -1 : 1;
        break;
    }
    case KeyType::Numeric: {
        // Keys that do not decode sort after all that do, and among themselves by their bytes.
        const auto x = decodeNumericKey(a), y = decodeNumericKey(b);
        if (x && y) {
            c = mdx::compare(*x, *y);
        } else {
            // A key that is not BCD (the check reports it) still needs a place in the order.
            c = x ? -1 : (y ? 1 : sign(std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()))));
        }
        break;
    }
    case KeyType::Date: {
        const double x = decodeDateKey(a), y = decodeDateKey(b);
        // NaN is neither below nor above any number, so without this branch it would tie with
        // every date and break the ordering. It goes last instead.
        if (std::isnan(x) || std::isnan(y))
            c = std::isnan(x) == std::isnan(y) ? sign(std::memcmp(a.data(), b.data(), std::min(a.size(), b.size())))
                                               : (std::isnan(x) ? 1 : -1);
        else
            c = x < y ? -1 : (x > y ? 1 : 0);
        break;
    }
    }
    // Negating at the end reverses the places of undecodable keys and NaN too.
    return descending ? -c : c;
}

std::string describeKey(KeyType type, std::span<const std::uint8_t> key)
{
    std::string out;
    switch (type) {
    case KeyType::Character: {
        std::size_t end = key.size();
        // Trailing blanks are dropped from the text shown.
        while (end > 0 && key[end - 1] == ' ')
            --end;
        for (std::size_t i = 0; i < end; ++i) {
            const std::uint8_t b = key[i];
            // The backslash is escaped as well, so an escape cannot be confused with key text.
            if (b >= 0x20 && b < 0x7F && b != '\\') {
                out += char(b);
            } else {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02X", b);
                out += buf;
            }
        }
        return "\"" + out + "\"";
    }
    case KeyType::Numeric: {
        const auto d = decodeNumericKey(key);
        if (!d)
            return "(not a number)";
        // Digits 12345 with exponent 3 need 2 places; 1200, held as 12 with exponent 4, would give
        // -2 and so gets 0.
        const int places = std::max(0, int(d->digits.size()) - d->exponent);
        return d->fixed(places);
    }
    case KeyType::Date: {
        const double jd = decodeDateKey(key);
        if (jd == 0)
            return "(blank date)";
        // Written as a negation so that NaN fails it too; the bounds also keep the integer
        // conversion below in range.
        if (!(jd > 0 && jd < 1e8))
            return "(not a date)";
        int y = 0, m = 0, d = 0;
        civilFromJulian(std::int64_t(jd), y, m, d);
        char buf[32];
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
        return buf;
    }
    }
    return out;
}

} // namespace dbase::mdx
