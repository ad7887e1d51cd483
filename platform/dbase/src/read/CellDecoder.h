#pragma once
// Turning one field's bytes into a cell's display text. Never fails: bytes that do not parse
// as the field's type give an Invalid cell that holds the raw text; a memo that cannot be
// read, or is longer than kMemoTextLimit, gives an Invalid cell that says why (Cell::problem).
#include <span>

#include "dbase/Cell.h"
#include "dbase/CodePage.h"
#include "dbase/Error.h"
#include "dbase/Field.h"

namespace dbase {

struct MemoFile;

struct MemoSource {
    const MemoFile* file = nullptr; // nullptr when there is none
    bool missing = false;           // memo fields exist but their file is missing or damaged
};

void decodeCell(const Field& field, std::span<const std::uint8_t> bytes, const CodePage& page, const MemoSource& memo,
                Cell& out);

// Whether the memo a record's field points at may be edited: ValueRefused with the rule
// "memo-too-long-to-edit" when it holds more than a cell shows (kMemoTextLimit), since text
// edited from the shown part would lose the rest when written back. bytes: the field's bytes
// in the record the edit started from.
Result<void> checkMemoEditable(const Field& field, std::span<const std::uint8_t> bytes, const MemoSource& memo);

} // namespace dbase
