// Cell values decoded from a field's bytes: one table of cases per rule, each byte pattern
// another tool may leave in a file.
#include <gtest/gtest.h>

#include "read/CellDecoder.h"
#include "ReadHelpers.h"

namespace dbase::test {
namespace {

// One field and its raw bytes, with the cell expected from them. It is an aggregate, so a case
// that leaves out the last member expects no undecodable bytes.
struct CellCase {
    // Becomes the last part of the test's name, so it must be unique within one instantiation and
    // hold only letters, digits and underscores. Different instantiations may repeat it, as
    // NulFilledIsNull does.
    const char* name;
    char type;
    std::uint8_t length;
    std::uint8_t decimals;
    // A std::string rather than a C string, because some cases hold NUL bytes and need an explicit
    // length to keep them.
    std::string bytes; // exactly length bytes
    CellState state;
    std::string text;
    bool undecodable = false;
};
void PrintTo(const CellCase& c, std::ostream* os) { *os << c.name; }

// The parameterized tests run under prefixed suite names such as Character/CellDecode, so the
// plain tests at the end can use the bare name without a clash.
class CellDecode : public ::testing::TestWithParam<CellCase> { };

TEST_P(CellDecode, GivesStateAndText)
{
    const auto& c = GetParam();
    // Catches a miscounted blank in a case, which would otherwise test a field of a different
    // width.
    ASSERT_EQ(c.bytes.size(), c.length) << "bad case";
    Field f;
    f.typeByte = c.type;
    // Six letters map to their own type and the rest to Unknown, while typeByte keeps the letter
    // as given. This is how the 'T' cases reach the handling of unknown types.
    f.type = c.type == 'C' || c.type == 'N' || c.type == 'F' || c.type == 'D' || c.type == 'L' || c.type == 'M'
                 ? FieldType(c.type)
                 : FieldType::Unknown;
    f.length = c.length;
    f.decimals = c.decimals;
    const auto page = CodePage::byName("cp1252").value();
    Cell cell;
    // The cell starts out dirty so that a decode that forgets to reset the text fails: the null
    // cases expect an empty text, not this one.
    cell.text = "left over from an earlier cell";
    const std::vector<std::uint8_t> bytes(c.bytes.begin(), c.bytes.end());
    // The default MemoSource has no memo file behind it, which the PointerWithoutMemoFile case
    // depends on.
    decodeCell(f, bytes, page, MemoSource{}, cell);
    EXPECT_EQ(cell.state, c.state);
    EXPECT_EQ(cell.text, c.text);
    EXPECT_EQ(cell.undecodable, c.undecodable);
}

using S = CellState;
// Built by count, because a literal of NULs converted without a length would give an empty string.
// Its size fits the width of 8 in the cases that use it.
const std::string kNul8(8, '\0');

// Trailing spaces and NULs are padding, but leading spaces belong to the value. Text comes out as
// UTF-8: byte E9 in cp1252 becomes C3 A9. Byte 81 has no character there, so it becomes U+FFFD (EF
// BF BD) and sets the flag, while the state stays Value.
INSTANTIATE_TEST_SUITE_P(
    Character, CellDecode,
    ::testing::Values(CellCase{"TrailingSpacesTrimmed", 'C', 8, 0, "Anna    ", S::Value, "Anna"},
                      CellCase{"LeadingSpacesKept", 'C', 8, 0, "  81    ", S::Value, "  81"},
                      CellCase{"TrailingNulsTrimmed", 'C', 6, 0, std::string("ab\0\0\0\0", 6), S::Value, "ab"},
                      CellCase{"AllSpacesIsNull", 'C', 4, 0, "    ", S::Null, ""},
                      CellCase{"CodePageText", 'C', 5, 0, "caf\xE9 ", S::Value, "caf\xC3\xA9"},
                      CellCase{"UndecodableByteFlagged", 'C', 3, 0, "a\x81z", S::Value, "a\xEF\xBF\xBDz", true}),
    [](const auto& info) { return std::string(info.param.name); });

// A number stays text, trimmed on both sides but never reformatted: 1.10000 keeps its zeros, and
// 9223372036854775807 keeps its last digit, which a double would round to 8. Invalid cells keep
// their trimmed text too, so " 1 2 " shows as "1 2". In the NulPadded bytes the space before 17 is
// needed, as \017 would be read as one octal escape.
INSTANTIATE_TEST_SUITE_P(
    Number, CellDecode,
    ::testing::Values(CellCase{"Integer", 'N', 5, 0, "   12", S::Value, "12"},
                      CellCase{"NegativeWithDecimals", 'N', 8, 2, "  -12.50", S::Value, "-12.50"},
                      CellCase{"ExactBeyondDouble", 'N', 20, 0, " 9223372036854775807", S::Value,
                               "9223372036854775807"},
                      CellCase{"TrailingZerosKept", 'N', 10, 5, "   1.10000", S::Value, "1.10000"},
                      CellCase{"Exponent", 'F', 13, 0, "1.3945052E+02", S::Value, "1.3945052E+02"},
                      CellCase{"LeftAligned", 'N', 6, 0, "42    ", S::Value, "42"},
                      CellCase{"NulPadded", 'N', 6, 0, std::string("\0\0\0 17", 6), S::Value, "17"},
                      CellCase{"BlankIsNull", 'N', 6, 0, "      ", S::Null, ""},
                      CellCase{"NulFilledIsNull", 'N', 8, 0, kNul8, S::Null, ""},
                      CellCase{"OverflowStarsInvalid", 'N', 5, 0, "*****", S::Invalid, "*****"},
                      CellCase{"CommaInvalid", 'N', 5, 1, "  1,5", S::Invalid, "1,5"},
                      CellCase{"InnerSpaceInvalid", 'N', 5, 0, " 1 2 ", S::Invalid, "1 2"},
                      CellCase{"LonePointInvalid", 'N', 3, 0, "  .", S::Invalid, "."},
                      CellCase{"ExponentWithoutDigitsInvalid", 'F', 4, 0, "1.E+", S::Invalid, "1.E+"}),
    [](const auto& info) { return std::string(info.param.name); });

// Valid dates are rewritten with dashes, invalid ones keep the bytes they had, less the padding.
// The calendar is checked, not just the digits: 29 February passes for 2024 and fails for 2023.
// Blanks, NULs, a lone zero and eight zeros all count as no date, but seven digits and a space are
// invalid rather than null.
INSTANTIATE_TEST_SUITE_P(Date, CellDecode,
                         ::testing::Values(CellCase{"Valid", 'D', 8, 0, "20240131", S::Value, "2024-01-31"},
                                           CellCase{"LeapDay", 'D', 8, 0, "20240229", S::Value, "2024-02-29"},
                                           CellCase{"BlankIsNull", 'D', 8, 0, "        ", S::Null, ""},
                                           CellCase{"SingleZeroIsNull", 'D', 8, 0, "0       ", S::Null, ""},
                                           CellCase{"ZerosAreNull", 'D', 8, 0, "00000000", S::Null, ""},
                                           CellCase{"NulFilledIsNull", 'D', 8, 0, kNul8, S::Null, ""},
                                           CellCase{"NotALeapYear", 'D', 8, 0, "20230229", S::Invalid, "20230229"},
                                           CellCase{"MonthThirteen", 'D', 8, 0, "20241301", S::Invalid, "20241301"},
                                           CellCase{"OtherLayout", 'D', 8, 0, "24/01/20", S::Invalid, "24/01/20"},
                                           CellCase{"Word", 'D', 8, 0, "NotAYear", S::Invalid, "NotAYear"},
                                           CellCase{"ShortDigits", 'D', 8, 0, "2024013 ", S::Invalid, "2024013"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Either case of T and Y reads as true, and of F and N as false. A question mark, a space or a NUL
// means not set, which is kept apart from a letter with no meaning here: X is invalid and keeps
// its text.
INSTANTIATE_TEST_SUITE_P(Logical, CellDecode,
                         ::testing::Values(CellCase{"UpperT", 'L', 1, 0, "T", S::Value, "true"},
                                           CellCase{"LowerT", 'L', 1, 0, "t", S::Value, "true"},
                                           CellCase{"UpperY", 'L', 1, 0, "Y", S::Value, "true"},
                                           CellCase{"LowerY", 'L', 1, 0, "y", S::Value, "true"},
                                           CellCase{"UpperF", 'L', 1, 0, "F", S::Value, "false"},
                                           CellCase{"LowerF", 'L', 1, 0, "f", S::Value, "false"},
                                           CellCase{"UpperN", 'L', 1, 0, "N", S::Value, "false"},
                                           CellCase{"LowerN", 'L', 1, 0, "n", S::Value, "false"},
                                           CellCase{"QuestionIsNull", 'L', 1, 0, "?", S::Null, ""},
                                           CellCase{"SpaceIsNull", 'L', 1, 0, " ", S::Null, ""},
                                           CellCase{"NulIsNull", 'L', 1, 0, std::string(1, '\0'), S::Null, ""},
                                           CellCase{"OtherLetterInvalid", 'L', 1, 0, "X", S::Invalid, "X"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The field holds a block number in digits, and zero means no memo, just as blanks do. The 3 is a
// well-formed pointer whose memo cannot be fetched, so it is Unavailable with a note as its text,
// neither Null nor Invalid.
INSTANTIATE_TEST_SUITE_P(MemoPointer, CellDecode,
                         ::testing::Values(CellCase{"BlankIsNull", 'M', 10, 0, "          ", S::Null, ""},
                                           CellCase{"ZerosAreNull", 'M', 10, 0, "0000000000", S::Null, ""},
                                           // Not a block number: nothing of it passes for the memo's text.
                                           CellCase{"NotDigitsInvalid", 'M', 10, 0, "   12ab   ", S::Invalid, ""},
                                           CellCase{"PointerWithoutMemoFile", 'M', 10, 0, "         3", S::Unavailable,
                                                    "(no memo file)"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A type without rules of its own is shown as text with the trailing blanks removed, and an
// all-blank field is still null.
INSTANTIATE_TEST_SUITE_P(UnknownType, CellDecode,
                         ::testing::Values(CellCase{"RawText", 'T', 8, 0, "abc     ", S::Value, "abc"},
                                           CellCase{"Blank", 'T', 4, 0, "    ", S::Null, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CellDecode, RecordShorterThanFieldGivesInvalidCell)
{
    TempDir dir;
    auto t = openBytes(dir, TableBuilder().field("A", 'C', 4).field("B", 'N', 4).record({"ab", "1"}).bytes());
    ASSERT_TRUE(t);
    // A record starts with its deletion flag, so A takes bytes 1 to 4 and B bytes 5 to 8. These
    // three bytes hold two of A's four and none of B's, covering both a field cut short and one
    // wholly past the end.
    const std::vector<std::uint8_t> cut = {' ', 'a', 'b'};
    EXPECT_EQ((*t)->decode(cut, 0).state, CellState::Invalid);
    EXPECT_EQ((*t)->decode(cut, 1).state, CellState::Invalid);
}

TEST(CellDecode, DecodingLeavesRecordBytesAlone)
{
    TempDir dir;
    // One field needs trimming and the other is an invalid date, so both a changed display text
    // and a failed conversion are tried on the same record.
    auto t = openBytes(dir, TableBuilder().field("A", 'C', 6).field("D", 'D', 8).record({"x  ", "NotAYear"}).bytes());
    ASSERT_TRUE(t);
    auto r = (*t)->readRecord(0);
    ASSERT_TRUE(r);
    // A full copy, compared after both decodes: trimming and conversion may affect only the cell,
    // since the record bytes must stay as they were read.
    const auto before = *r;
    (void)(*t)->decode(*r, 0);
    const Cell d = (*t)->decode(*r, 1);
    EXPECT_EQ(d.state, CellState::Invalid);
    EXPECT_EQ(d.text, "NotAYear");
    EXPECT_EQ(*r, before);
}

} // namespace
} // namespace dbase::test
