#pragma once
// Turns the text a user typed into the bytes a field stores. Every check happens here,
// before anything touches a file, so a refused value leaves the table as it was.
#include <optional>
#include <string>
#include <string_view>

#include "dbase/CodePage.h"
#include "dbase/Error.h"
#include "dbase/Field.h"
#include "dbase/Table.h"

namespace dbase {

// The field's bytes (exactly field.length of them) for text; nullopt or "" is blank.
// Memo fields are not encoded here (their cell holds a block number): use checkMemoText.
Result<std::string> encodeValue(const Field& field, const CodePage& codePage,
                                std::optional<std::string_view> text);

// Checks that memo text can be stored in the memo file's flavour and returns its bytes.
Result<std::string> encodeMemoText(const Field& field, const CodePage& codePage,
                                   MemoFlavour flavour, std::string_view text);

// Exact decimal text -> the field's text, rounded half away from zero to decimals and
// right-aligned in width; nullopt when the integer part does not fit. Empty when the text
// is not a number. Exposed for the tests.
struct DecimalResult {
    bool parsed = false;
    std::optional<std::string> text;
};
DecimalResult formatDecimal(std::string_view text, std::uint32_t width, unsigned decimals);

} // namespace dbase
