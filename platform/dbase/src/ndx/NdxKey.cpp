/*
 * Turns a table record into the key an .ndx stores for it, and gives the order those keys stand
 * in. make parses an index expression once and fixes the kind and length of its keys; keyOf then
 * evaluates it record by record into number bytes or blank-padded text. compareKeys and
 * compareEntries read such bytes back, so keys built here and keys read from a file go through the
 * same ordering.
 */
#include "NdxKey.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>

#include "index/IndexKey.h"
#include "index/TagKeys.h"
#include "InfFile.h"
#include "dbase/Try.h"

namespace dbase::ndx {

namespace {

double toDouble(const mdx::Decimal& d)
{
    if (d.isZero())
        return 0.0;
    // The digits are a fraction scaled by the exponent: digits 125 with exponent 1 give 0.125e1,
    // which is 1.25.
    std::string text = (d.negative ? "-0." : "0.") + d.digits + "e" + std::to_string(d.exponent);
    double v = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

std::uint64_t bitsOf(double v) { return std::bit_cast<std::uint64_t>(v); }

} // namespace

Result<NdxKeys> NdxKeys::make(std::string_view expression, const std::vector<Field>& fields, const CodePage& page)
{
    HV_TRY(key, mdx::Expression::parse(expression, fields));
    HV_TRY(shape, mdx::keyShapeOf(key));
    NdxKeys k;
    k.m_numeric = shape.first != mdx::KeyType::Character;
    k.m_length = static_cast<std::uint16_t>(k.m_numeric ? kNumberKey : shape.second);
    k.m_key = std::move(key);
    // Only the address is kept, so the caller's field list must outlive these keys.
    k.m_fields = &fields;
    k.m_caseMap = mdx::CaseMap::forPage(page);
    return k;
}

Key NdxKeys::keyOf(std::span<const std::uint8_t> record) const
{
    const mdx::RecordContext ctx{record, m_fields, m_caseMap.get()};
    const mdx::Value v = m_key.evaluate(ctx);
    switch (v.type) {
    case mdx::ValueType::Numeric:
        return numberKey(toDouble(v.number));
    case mdx::ValueType::Date:
        return numberKey(static_cast<double>(v.julian));
    default: {
        // Text is padded with blanks or cut to the fixed length: at length 4, AB gets two blanks
        // and ABCDEF becomes ABCD.
        Key key(m_length, ' ');
        std::copy_n(v.text.begin(), std::min(v.text.size(), std::size_t(m_length)), key.begin());
        return key;
    }
    }
}

// The bytes of a production index's date key: a little-endian IEEE double.
Key numberKey(double value)
{
    // -0.0 equals 0.0 here, so both zeros get the same bytes; planNamed compares keys byte by byte
    // and would otherwise see a change.
    const auto bytes = mdx::encodeDateKey(value == 0.0 ? 0.0 : value);
    return Key(bytes.begin(), bytes.end());
}

double numberOf(std::span<const std::uint8_t> key) { return mdx::decodeDateKey(key); }

std::string describeKey(bool numeric, std::span<const std::uint8_t> key)
{
    if (numeric) {
        char text[32] = {};
        const auto done = std::to_chars(text, text + sizeof text, numberOf(key));
        return std::string(text, done.ptr);
    }
    std::string_view bytes(reinterpret_cast<const char*>(key.data()), key.size());
    while (!bytes.empty() && bytes.back() == ' ')
        bytes.remove_suffix(1);
    return "\"" + shownName(bytes) + "\"";
}

int compareKeys(bool numeric, std::span<const std::uint8_t> a, std::span<const std::uint8_t> b)
{
    if (numeric) {
        const double x = numberOf(a), y = numberOf(b);
        if (x < y)
            return -1;
        if (y < x)
            return 1;
        if (x == y)
            return 0;
        // A NaN a file holds: its bytes give it a place.
        const std::uint64_t p = bitsOf(x), q = bitsOf(y);
        return p < q ? -1 : (p > q ? 1 : 0);
    }
    const std::size_t n = std::min(a.size(), b.size());
    if (const int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n); c != 0)
        return c < 0 ? -1 : 1;
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// Record numbers break ties between equal keys, so entries that share a key still have one fixed
// order for the tree to search by.
int compareEntries(bool numeric, std::span<const std::uint8_t> a, std::uint32_t ra, std::span<const std::uint8_t> b,
                   std::uint32_t rb)
{
    if (const int c = compareKeys(numeric, a, b); c != 0)
        return c;
    return ra < rb ? -1 : (ra > rb ? 1 : 0);
}

} // namespace dbase::ndx
