/*
 * Turns a field's bytes in a record into a Cell: a state, a text to show and, for many bad values,
 * the problem. Table::decode finds the bytes, and decodeCell resets the Cell to Null before
 * handing it to the decoder for the field's type, so a decoder that returns early leaves a blank
 * value as Null. Bytes that do not fit their type become Invalid instead of failing the read.
 * checkMemoEditable reads memos with the same pointer rules and limit as decodeMemo, so a memo
 * shown cut is also refused for editing.
 */
#include "CellDecoder.h"

#include <algorithm>
#include <cassert>
#include <optional>
#include <string_view>

#include "CellRules.h"
#include "MemoFile.h"
#include "table/TableImpl.h"

namespace dbase {

namespace {

// A view of the record's own bytes, not a copy: it is good only as long as they are.
std::string_view asText(std::span<const std::uint8_t> b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// The rules are CellRules.h's, over byte ranges; these take views.
std::string_view trimEnd(std::string_view s) { return trimmedEnd(s, blankByte); }
std::string_view trim(std::string_view s) { return trimmed(s, blankByte); }

const char* endOf(std::string_view s) { return s.data() + s.size(); }

// The bytes as they are, for a cell whose bytes are not a value of its type (problem says
// which type).
void setRaw(Cell& out, std::string_view raw, const CodePage& page, ReasonId problem)
{
    out.state = CellState::Invalid;
    out.undecodable = !page.decode(raw, out.text);
    out.problem = problem;
}

// The digits stay text and are not converted, so no precision is lost: "  12.50" becomes "12.50".
void decodeNumber(std::string_view s, const CodePage& page, Cell& out)
{
    const std::string_view t = trim(s);
    if (t.empty())
        return;
    if (isDecimal(t.data(), endOf(t))) {
        out.state = CellState::Value;
        out.text.assign(t);
        return;
    }
    setRaw(out, t, page, ReasonId::CellNotANumber);
}

void decodeDate(std::string_view s, const CodePage& page, Cell& out)
{
    const std::string_view t = trim(s);
    // Blank is wider than empty here: isBlankValue decides it, where a number only has to be empty
    // after trimming.
    if (isBlankValue(t.data(), endOf(t)))
        return;
    if (isCalendarDate(t.data(), endOf(t))) {
        out.state = CellState::Value;
        // Ten characters as in 2024-01-31, with no room for a terminator, hence the length given
        // to assign. isoDate gets no end pointer, so isCalendarDate must have accepted the text
        // first.
        char iso[10];
        isoDate(t.data(), iso);
        out.text.assign(iso, sizeof iso);
        return;
    }
    setRaw(out, t, page, ReasonId::CellNotADate);
}

void decodeLogical(std::string_view s, const CodePage& page, Cell& out)
{
    const std::string_view t = trim(s);
    switch (logicalValue(t.data(), endOf(t))) {
    case LogicalValue::Blank:
        return;
    case LogicalValue::True:
        out.state = CellState::Value;
        out.text = "true";
        return;
    case LogicalValue::False:
        out.state = CellState::Value;
        out.text = "false";
        return;
    case LogicalValue::Other:
        // The bytes are shown as they stand, so the reader sees what the record holds in place of
        // true or false.
        setRaw(out, t, page, ReasonId::CellNotALogical);
        return;
    }
}

// The block number a memo field's bytes hold: nullopt for a blank pointer, kNotABlock for
// bytes that are not one.
constexpr std::uint64_t kNotABlock = ~std::uint64_t(0);
// Both marks lie above 0xFFFFFFFF, the highest block memoBlock returns, so neither can be mistaken
// for a real block.
constexpr std::uint64_t kPastAnyFile = kNotABlock - 1; // digits, but more than 32 bits hold

std::optional<std::uint64_t> memoBlock(std::string_view t)
{
    if (isBlankValue(t.data(), endOf(t)))
        return std::nullopt;
    // A sign or a blank between digits, as in "-1" or "1 2", makes the pointer no number at all.
    if (!std::all_of(t.begin(), t.end(), isDigit))
        return kNotABlock;
    std::uint64_t block = 0;
    for (char c : t) {
        block = block * 10 + std::uint64_t(c - '0');
        // Tested after each digit, so the 64-bit value cannot overflow however long the field is.
        // "4294967296" reaches 429496729, then passes the limit with its last digit and gives
        // kPastAnyFile.
        if (block > 0xFFFFFFFFull)
            return kPastAnyFile;
    }
    return block;
}

// The three bytes are U+FFFD, the replacement character, in UTF-8.
bool endsWithReplacement(std::string_view s) { return s.ends_with("\xEF\xBF\xBD"); }

// Memo text cut at the limit may end inside a multi-byte character: drop the bytes of that
// character (at most three) rather than show a replacement for them.
void decodeCut(std::string_view bytes, const CodePage& page, Cell& out)
{
    out.undecodable = !page.decode(bytes, out.text);
    if (!out.undecodable || !endsWithReplacement(out.text))
        return;
    // A three-byte character cut after its second byte still ends in a replacement with one byte
    // dropped, and is gone with two. If three drops do not help, the bytes were bad for another
    // reason and the first decoding stays.
    for (std::size_t drop = 1; drop <= 3 && drop < bytes.size(); ++drop) {
        std::string shorter;
        const bool clean = page.decode(bytes.substr(0, bytes.size() - drop), shorter);
        if (!endsWithReplacement(shorter)) {
            out.text = std::move(shorter);
            // Bad bytes earlier in the text still count; only the cut character is forgiven.
            out.undecodable = !clean;
            return;
        }
    }
}

// The pointer is judged before the file: a blank one is Null and a malformed one Invalid even when
// there is no memo file.
void decodeMemo(const Field& field, std::string_view s, const CodePage& page, const MemoSource& memo, Cell& out)
{
    const std::string_view t = trim(s);
    const auto block = memoBlock(t);
    if (!block)
        return;
    if (*block == kNotABlock) {
        // Not a block number: showing the bytes would pass them off as the memo's text.
        out.state = CellState::Invalid;
        out.problem = ReasonId::CellMemoPointer;
        return;
    }
    if (!memo.file) {
        // Unavailable, not Invalid: the pointer may be good, but there is no file to follow it
        // into.
        out.state = CellState::Unavailable;
        out.text = memo.missing ? "(memo file missing)" : "(no memo file)";
        out.problem = memo.missing ? ReasonId::CellMemoFileMissing : ReasonId::CellNoMemoFile;
        return;
    }
    // A number past 32 bits goes straight to the failure branch without a read. The empty Error
    // does for that, as the branch does not look at it.
    auto read = *block == kPastAnyFile ? Result<MemoFile::Bytes>(tl::unexpected(Error{}))
                                       : memo.file->read(*block, kMemoTextLimit);
    if (!read) {
        // The pointer is a number, but what it points at is not a memo: showing the number
        // would pass it off as the memo's text.
        out.state = CellState::Invalid;
        out.problem = ReasonId::CellMemoUnreadable;
        return;
    }
    // A cut memo is Invalid but still gets text below, unlike the other Invalid memos here, whose
    // text stays empty.
    out.state = read->cut ? CellState::Invalid : CellState::Value;
    if (read->cut)
        out.problem = ReasonId::CellMemoTooLong;
    // Binary and General contents are not text, so only their size is shown, such as "1024 bytes";
    // for a cut one it is the size of the part read.
    if (field.type != FieldType::Memo) {
        out.text = (read->cut ? "more than " : "") + std::to_string(read->bytes.size()) + " bytes";
        return;
    }
    if (read->cut)
        decodeCut(read->bytes, page, out);
    else
        out.undecodable = !page.decode(read->bytes, out.text);
}

} // namespace

void decodeCell(const Field& field, std::span<const std::uint8_t> bytes, const CodePage& page, const MemoSource& memo,
                Cell& out)
{
    // Each member is set anew because callers may pass the same Cell again; nothing of the
    // previous value may show through.
    out.state = CellState::Null;
    out.text.clear();
    out.undecodable = false;
    out.problem = ReasonId::None;
    const std::string_view s = asText(bytes);
    switch (field.type) {
    case FieldType::Character:
    case FieldType::Unknown: { // an unknown type shows its raw text
        // Only the end is trimmed, as leading blanks belong to the text: "  AB  " gives "  AB".
        const std::string_view t = trimEnd(s);
        if (t.empty())
            return;
        out.state = CellState::Value;
        out.undecodable = !page.decode(t, out.text);
        return;
    }
    case FieldType::Numeric:
    case FieldType::Float:
        decodeNumber(s, page, out);
        return;
    case FieldType::Date:
        decodeDate(s, page, out);
        return;
    case FieldType::Logical:
        decodeLogical(s, page, out);
        return;
    case FieldType::Memo:
    case FieldType::Binary:
    case FieldType::General:
        decodeMemo(field, s, page, memo, out);
        return;
    }
}

// Refuses just one case, a memo longer than the limit, since saving the shown beginning would lose
// the rest. Blank pointers, malformed ones and unreadable memos pass here.
Result<void> checkMemoEditable(const Field& field, std::span<const std::uint8_t> bytes, const MemoSource& memo)
{
    if (field.type != FieldType::Memo) // binary memos are not edited at all
        return {};
    const auto block = memoBlock(trim(asText(bytes)));
    if (!block || *block == kNotABlock || !memo.file)
        return {};
    auto read = memo.file->read(*block, kMemoTextLimit);
    if (!read || !read->cut)
        return {};
    Error e;
    e.code = ErrorCode::ValueRefused;
    e.field = field.name;
    e.id = ReasonId::MemoTooLongToEdit;
    // Shifting by 20 turns bytes into MiB: 16777216 would give 16.
    e.details = {std::to_string(kMemoTextLimit >> 20)};
    e.message = "The value for field " + field.name + " was refused: the memo is longer than " + e.details[0] +
                " MiB and only its beginning is shown, so it cannot be edited here.";
    return tl::unexpected(std::move(e));
}

// For a single cell; a loop does better with the overload below, which can reuse the Cell's text
// buffer.
Cell Table::decode(std::span<const std::uint8_t> record, std::size_t field) const
{
    Cell cell;
    decode(record, field, cell);
    return cell;
}

void Table::decode(std::span<const std::uint8_t> record, std::size_t field, Cell& out) const
{
    const auto& t = *m_impl;
    assert(field < t.fields.size());
    // The assert stops a debug build; where asserts are off, a field number out of range gives a
    // default Cell.
    if (field >= t.fields.size()) {
        out = Cell{};
        return;
    }
    const Field& f = t.fields[field];
    // Tested before the offset is used, so an unplaced field's offset is not relied on.
    if (field >= t.placedFields) {
        out = Cell{CellState::Invalid, "", false, ReasonId::CellFieldUnplaced};
        return;
    }
    // Added in 64 bits so that a large offset cannot wrap round and pass. The subspan below relies
    // on this test to stay inside the record.
    if (std::uint64_t(f.offset) + f.length > record.size()) {
        out = Cell{CellState::Invalid, "", false};
        return;
    }
    // Borrows the table's memo file for this call; a null pointer means there is none, and
    // memoMissing says whether that is because it is missing.
    const MemoSource memo{t.memo ? &*t.memo : nullptr, t.memoMissing};
    decodeCell(f, record.subspan(f.offset, f.length), t.codePage, memo, out);
}

} // namespace dbase
