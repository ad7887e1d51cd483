#pragma once
#include <cstddef>
#include <string>

#include "dbase/Reason.h"

namespace dbase {

enum class CellState {
    Value,       // text holds the decoded value
    Null,        // blank: empty text
    Invalid,     // bytes do not parse as the field's type: text is the raw text (see problem)
    Unavailable, // a memo whose memo file is missing or damaged: text is a short marker
};

// One decoded cell. Text is UTF-8:
//   C     trimmed of trailing spaces
//   N, F  the exact decimal text as stored, spaces and NULs stripped ("-12.50", "1.3E+02")
//   D     "YYYY-MM-DD"
//   L     "true" / "false"
//   M     the memo text, decoded with the table's code page like any other text
//   B, G  the memo's size as text (binary content is not decoded)
//   Unknown types: the raw bytes decoded as text
//
// A memo holds at most kMemoTextLimit bytes of the file in a cell: what a header claims
// beyond that is never read, whatever the file says.
inline constexpr std::size_t kMemoTextLimit = std::size_t(16) << 20;

struct Cell {
    CellState state = CellState::Null;
    std::string text;
    bool undecodable = false; // a byte the code page cannot map was shown as U+FFFD
    // Why the cell cannot show its value, a reason of kind Cell a caller can word in another
    // language (text then holds the engine's English marker or what could be read); None
    // for a cell that shows its value or its raw bytes:
    //   CellMemoFileMissing  the memo field points into a memo file that is missing or damaged
    //   CellNoMemoFile       a memo pointer in a table that has no memo file at all
    //   CellMemoUnreadable   Invalid, empty text: the memo's block lies outside the memo file,
    //                        or its block header or length is damaged
    //   CellMemoTooLong      Invalid: the memo holds more than kMemoTextLimit bytes; text is
    //                        its first kMemoTextLimit bytes, cut at a character boundary (B, G:
    //                        a size marker). Table::setCell refuses to edit it, since the text
    //                        shown is not all of it.
    ReasonId problem = ReasonId::None;
};

} // namespace dbase
