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

// A refusal is ValueRefused with Error::id one of these reasons and Error::details the values
// it names, in order:
//   "text-too-long"      bytes the text takes, bytes the field holds
//   "not-encodable"      the character ("\"é\" (U+00E9)"), code page name
//   "text-not-encodable" code page name
//   "not-utf8"           none
//   "not-a-number"       the value
//   "too-many-decimals"  the value, decimals the field keeps (typed digits are not rounded)
//   "number-too-wide"    the value, field width, decimals
//   "bad-date"           the value
//   "date-wrong-width"   none
//   "bad-logical"        the value
//   "logical-no-width"   none
//   "not-editable-type"  none
//   "binary-memo"        none
//   "no-memo-file"       none
//   "memo-end-mark"      none (the memo flavour cannot hold U+001A)
//   "memo-too-long"      none
//   "memo-too-long-to-edit" the limit in MiB ("16"): the memo in the file is longer than a
//                        cell shows (Table::setCell, see checkMemoEditable in CellDecoder.h)

// A date is typed as year/month/day ("2024/01/31", "2024-1-5", "24/1/31") or as its eight
// stored digits ("20240131"). A two-digit year is the year ending in those digits that lies
// from 50 years before this one to 49 after it: in 2026, "76" is 1976 and "75" is 2075.
int yearOfTwoDigits(int twoDigits, int thisYear);

// The field's bytes (exactly field.length of them) for text; nullopt or "" is blank.
// Memo fields are not encoded here (their cell holds a block number): use checkMemoText.
Result<std::string> encodeValue(const Field& field, const CodePage& codePage, std::optional<std::string_view> text);

// Checks that memo text can be stored in the memo file's flavour and returns its bytes.
Result<std::string> encodeMemoText(const Field& field, const CodePage& codePage, MemoFlavour flavour,
                                   std::string_view text);

} // namespace dbase
