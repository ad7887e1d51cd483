#pragma once
// Key and FOR expressions of index tags: a lexer, a parser to a typed tree, and evaluation
// against one record's bytes. What real indexes use is understood:
//   field names in any case; 'text', "text", [text]; numbers; .T. .F.;
//   + joining strings (and - joining them with the left one's trailing spaces moved to the
//   end), numeric + and -, unary minus;
//   UPPER, DTOS, STR(n[,len[,dec]]), SUBSTR(s,start[,len]), LEFT, RIGHT, TRIM, RTRIM,
//   IIF(cond,a,b), DELETED(); function names may be cut to their first four letters;
//   for FOR clauses .NOT. / !, .AND., .OR., comparisons = == <> # != < <= > >=.
// Anything else is an error that quotes the expression (ErrorCode::ReadOnly, rule
// "index-expression", details: the expression, what is not understood), never a guess.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "CaseMap.h"
#include "Decimal.h"
#include "dbase/Error.h"
#include "dbase/Field.h"

namespace dbase::mdx {

enum class ValueType { Character, Numeric, Date, Logical };

struct Value {
    ValueType type = ValueType::Character;
    std::string text;        // Character: bytes in the table's code page
    Decimal number;          // Numeric
    int width = 10;          // Numeric: the width a numeric key records
    std::int64_t julian = 0; // Date: Julian day number, 0 for a blank date
    bool logical = false;    // Logical
};

// What an expression reads: one record's bytes (flag byte first) and its table's fields.
struct RecordContext {
    std::span<const std::uint8_t> record;
    const std::vector<Field>* fields = nullptr;
    const CaseMap* caseMap = nullptr; // for UPPER
};

class Expression {
public:
    static Result<Expression> parse(std::string_view text, const std::vector<Field>& fields);

    ValueType type() const;
    // The length of a character result as the expression's parts declare it (a key's
    // length in a new tag).
    std::size_t length() const;
    const std::string& text() const { return m_text; }
    // True when the expression is one field's name; fieldIndex() is that field's.
    bool isField() const;
    std::size_t fieldIndex() const;

    Value evaluate(const RecordContext& context) const;

    struct Node;

private:
    std::shared_ptr<const Node> m_root;
    std::string m_text;
};

// The error for an expression outside what we evaluate.
Error expressionError(std::string_view expression, const std::string& what);

} // namespace dbase::mdx
