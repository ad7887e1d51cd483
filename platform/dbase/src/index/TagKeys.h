#pragma once
// The keys one tag holds for a table's records: its key expression evaluated and encoded as
// the tag's key type and length, its FOR expression deciding which records it holds.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Expression.h"
#include "MdxFile.h"
#include "dbase/CodePage.h"
#include "dbase/Field.h"

namespace dbase::mdx {

using KeyBytes = std::vector<std::uint8_t>;

class TagKeys {
public:
    // ReadOnly "index-expression" when an expression is outside what we evaluate or its
    // type is not the tag's key type.
    static Result<TagKeys> forTag(const Tag& tag, const std::vector<Field>& fields, const CodePage& page);
    // The same from a definition, for a tag not yet written.
    static Result<TagKeys> make(std::string_view keyExpression, std::string_view forExpression, KeyType type,
                                std::size_t keyLength, const std::vector<Field>& fields, const CodePage& page);

    // The record's key; nullopt when the FOR expression leaves the record out.
    std::optional<KeyBytes> keyOf(std::span<const std::uint8_t> record) const;
    // The same appended to out (keyLength() bytes); false, and nothing appended, when the FOR
    // expression leaves the record out. A key that is one C field is copied without
    // evaluating anything (a rebuild's pass over every record).
    bool appendKeyTo(std::span<const std::uint8_t> record, std::vector<std::uint8_t>& out) const;

    KeyType keyType() const { return m_type; }
    std::size_t keyLength() const { return m_length; }
    const Expression& key() const { return m_key; }

private:
    Expression m_key;
    std::optional<Expression> m_for;
    KeyType m_type = KeyType::Character;
    std::size_t m_length = 0;
    const std::vector<Field>* m_fields = nullptr;
    std::shared_ptr<const CaseMap> m_caseMap;
    std::optional<Field> m_plainField; // the key is this C field, and there is no FOR clause
};

// The key type and length a new tag gets for an expression.
Result<std::pair<KeyType, std::size_t>> keyShapeOf(const Expression& key);

} // namespace dbase::mdx
