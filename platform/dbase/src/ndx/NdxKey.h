#pragma once
// The keys of a single-key index: its expression evaluated over a record (the production
// index's evaluator, UPPER() by the table's code page) and encoded as the .ndx holds it, and
// their order (NdxFile.h).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "NdxFile.h"
#include "index/CaseMap.h"
#include "index/Expression.h"
#include "dbase/CodePage.h"
#include "dbase/Field.h"

namespace dbase::ndx {

using Key = std::vector<std::uint8_t>;

class NdxKeys {
public:
    // ReadOnly "index-expression" when the expression is outside what we evaluate, or gives
    // a logical value.
    static Result<NdxKeys> make(std::string_view expression, const std::vector<Field>& fields, const CodePage& page);

    // The record's key (flag byte first).
    Key keyOf(std::span<const std::uint8_t> record) const;

    bool numeric() const { return m_numeric; }
    std::uint16_t keyLength() const { return m_length; }

private:
    mdx::Expression m_key;
    bool m_numeric = false;
    std::uint16_t m_length = 0;
    const std::vector<Field>* m_fields = nullptr;
    std::shared_ptr<const mdx::CaseMap> m_caseMap;
};

// The 8 bytes of a number key (-0 as 0).
Key numberKey(double value);
double numberOf(std::span<const std::uint8_t> key);

// A readable form of a key for messages: a number as its value, text as shownName gives it.
std::string describeKey(bool numeric, std::span<const std::uint8_t> key);

// -1, 0, 1: keys alone, then keys and record numbers.
int compareKeys(bool numeric, std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);
int compareEntries(bool numeric, std::span<const std::uint8_t> a, std::uint32_t ra, std::span<const std::uint8_t> b,
                   std::uint32_t rb);

} // namespace dbase::ndx
