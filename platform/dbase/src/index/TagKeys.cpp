/*
 * Turns table records into the index keys of one tag. A tag's key and FOR expressions are parsed
 * and type-checked once, up front, and the resulting object then encodes one record at a time.
 * Both ways of getting a key must yield the same bytes for a record: one evaluates the
 * expressions, the other copies a plain character field directly and falls back on the first for
 * everything else.
 */
#include "TagKeys.h"
#include "dbase/Try.h"

#include <algorithm>

namespace dbase::mdx {

Result<std::pair<KeyType, std::size_t>> keyShapeOf(const Expression& key)
{
    switch (key.type()) {
    case ValueType::Character:
        if (key.length() == 0 || key.length() > kMaxCharacterKeyLength)
            return tl::unexpected(expressionError(key.text(), "keys of " + std::to_string(key.length()) +
                                                                  " bytes (a key holds 1 to 100)"));
        return std::pair{KeyType::Character, key.length()};
    case ValueType::Numeric:
        return std::pair{KeyType::Numeric, kNumericKeyLength};
    case ValueType::Date:
        return std::pair{KeyType::Date, kDateKeyLength};
    case ValueType::Logical:
        break;
    }
    return tl::unexpected(expressionError(key.text(), "a logical key"));
}

Result<TagKeys> TagKeys::make(std::string_view keyExpression, std::string_view forExpression, KeyType type,
                              std::size_t keyLength, const std::vector<Field>& fields, const CodePage& page)
{
    HV_TRY(key, Expression::parse(keyExpression, fields));
    // Never Logical, so a logical key expression is refused here for every tag type.
    const ValueType want = type == KeyType::Character ? ValueType::Character
                           : type == KeyType::Numeric ? ValueType::Numeric
                                                      : ValueType::Date;
    if (key.type() != want)
        return tl::unexpected(
            expressionError(keyExpression, std::string("a value that is not of the tag's key type ") + char(type)));
    TagKeys k;
    k.m_key = std::move(key);
    if (!forExpression.empty()) {
        HV_TRY(f, Expression::parse(forExpression, fields));
        if (f.type() != ValueType::Logical)
            return tl::unexpected(expressionError(forExpression, "a FOR clause that is not logical"));
        k.m_for = std::move(f);
    }
    k.m_type = type;
    k.m_length = keyLength;
    // Only the address is kept, so the caller's vector must outlive this object and any copy of
    // it.
    k.m_fields = &fields;
    k.m_caseMap = CaseMap::forPage(page);
    // The direct copy skips evaluation altogether, so a FOR clause rules it out, as does a numeric
    // or date key, which needs encoding.
    if (!k.m_for && type == KeyType::Character && k.m_key.isField())
        k.m_plainField = fields[k.m_key.fieldIndex()];
    return k;
}

Result<TagKeys> TagKeys::forTag(const Tag& tag, const std::vector<Field>& fields, const CodePage& page)
{
    // hasFilter decides, so text left in forExpression is ignored when it is false; make takes an
    // empty string as no filter.
    return make(tag.keyExpression, tag.hasFilter ? std::string_view(tag.forExpression) : std::string_view(),
                tag.keyType, tag.keyLength, fields, page);
}

std::optional<KeyBytes> TagKeys::keyOf(std::span<const std::uint8_t> record) const
{
    const RecordContext ctx{record, m_fields, m_caseMap.get()};
    if (m_for && !m_for->evaluate(ctx).logical)
        return std::nullopt;
    const Value v = m_key.evaluate(ctx);
    switch (m_type) {
    case KeyType::Character: {
        // Starts as all blanks, so shorter text is padded on the right and longer text is cut:
        // with length 5, "AB" gives "AB" and three blanks.
        KeyBytes key(m_length, ' ');
        std::copy_n(v.text.begin(), std::min(v.text.size(), m_length), key.begin());
        return key;
    }
    case KeyType::Numeric: {
        const auto k = encodeNumericKey(v.number, v.width);
        return KeyBytes(k.begin(), k.end());
    }
    case KeyType::Date: {
        const auto k = encodeDateKey(double(v.julian));
        return KeyBytes(k.begin(), k.end());
    }
    }
    return std::nullopt;
}

bool TagKeys::appendKeyTo(std::span<const std::uint8_t> record, std::vector<std::uint8_t>& out) const
{
    if (m_plainField) {
        const std::size_t at = out.size();
        out.resize(at + m_length, ' ');
        const Field& f = *m_plainField;
        if (f.offset < record.size()) {
            // Bounded by the field, the bytes left in the record and the key. A 20-byte field at
            // offset 10 of a 25-byte record, with a 20-byte key, copies 15 bytes and leaves 5
            // blanks.
            const std::size_t n = std::min({std::size_t(f.length), record.size() - f.offset, m_length});
            std::copy_n(record.data() + f.offset, n, out.data() + at);
        }
        return true;
    }
    // The key is complete before out is touched, so a record left out adds nothing.
    auto key = keyOf(record);
    if (!key)
        return false;
    out.insert(out.end(), key->begin(), key->end());
    return true;
}

} // namespace dbase::mdx
