// Memo files beside a table: both flavours, every length bounded by the file, and a missing or
// damaged memo file leaving the table readable.
#include <gtest/gtest.h>

#include "ReadHelpers.h"

namespace dbase::test {
namespace {

// Builds a two-column table with one record per entry of pointers and titles r1, r2 and so on.
// NOTES is column 1, the index memoCells decodes, so the column order matters here. The version
// byte has to suit the memo file beside it: the tests pass 0x83 with dBASE III memos and 0x8B with
// dBASE IV ones. An empty pointer makes a blank memo field, which reads as Null.
TableBuilder memoTable(std::uint8_t version, const std::vector<std::string>& pointers)
{
    TableBuilder b;
    b.version(version).field("TITLE", 'C', 6).field("NOTES", 'M', 10);
    int i = 0;
    for (const auto& p : pointers)
        b.record({"r" + std::to_string(++i), p});
    return b;
}

// Decodes the NOTES cell of each live row in display order. physicalOf turns a live position into
// the record number that readRecord takes, so the result is indexed by live row and not by record
// number.
std::vector<Cell> memoCells(const Table& t)
{
    std::vector<Cell> cells;
    for (std::uint32_t i = 0; i < t.liveCount(); ++i)
        cells.push_back(t.decode(t.readRecord(t.physicalOf(i)).value(), 1));
    return cells;
}

TEST(Memo, Dbase3TextRunsToFirst1AAcrossBlocks)
{
    TempDir dir;
    auto memo = MemoBuilder::dbase3();
    // 1300 bytes need three blocks of 512, so the text has to be read on across block borders.
    const std::string longText(1300, 'q');
    const auto a = memo.add("Line one\r\nLine two");
    const auto b = memo.add(longText);
    // "Line one\r\nLine two" is 8 + 2 + 8 = 18 bytes, so the text fills offsets 0 to 17 of its
    // block and the end mark sits at 18. The byte changed next is at offset 19, the first one
    // after the mark.
    auto bytes = memo.bytes();
    // Bytes after the end mark are not part of the text.
    bytes[a * 512 + 18 + 1] = 'Z';
    dir.write("t.dbt", bytes);
    auto t = openBytes(dir, memoTable(0x83, {MemoBuilder::pointer(a), MemoBuilder::pointer(b), ""}).bytes());
    // The message is streamed only if the check fails, so error() is not called on a table that
    // opened. ASSERT also leaves the test at once, which keeps the dereferences below from running
    // without a table.
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ((*t)->memoFlavour(), MemoFlavour::DBase3);
    EXPECT_FALSE((*t)->readOnly());
    const auto cells = memoCells(**t);
    EXPECT_EQ(cells[0].text, "Line one\r\nLine two");
    EXPECT_EQ(cells[1].text, longText);
    // The third record has a blank pointer: no memo at all, which is Null and not an empty Value.
    EXPECT_EQ(cells[2].state, CellState::Null);
}

// The parameter is the block size in bytes, which the memo file states for itself; the tests pass
// it to the builder only.
class Dbase4Memo : public ::testing::TestWithParam<std::uint16_t> { };

TEST_P(Dbase4Memo, LengthCountsTheBlockHeader)
{
    TempDir dir;
    auto memo = MemoBuilder::dbase4(GetParam());
    const auto a = memo.add("Fifth memo");
    const auto b = memo.add(std::string(700, 'w'));
    // The length stored in a block includes its 8-byte header: 18 for the 10 bytes of "Fifth
    // memo". The text lies at offsets 8 to 17, and the stale byte is put at 18. A reader that took
    // 18 as the length of the text alone would run 8 bytes too far and return the stale byte too.
    auto bytes = memo.bytes();
    // Stale bytes after the length, as an editor that shortened the memo leaves them.
    bytes[a * GetParam() + 8 + 10] = 'o';
    dir.write("t.dbt", bytes);
    auto t = openBytes(dir, memoTable(0x8B, {MemoBuilder::pointer(a), MemoBuilder::pointer(b)}).bytes());
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ((*t)->memoFlavour(), MemoFlavour::DBase4);
    const auto cells = memoCells(**t);
    EXPECT_EQ(cells[0].text, "Fifth memo");
    EXPECT_EQ(cells[1].text, std::string(700, 'w'));
}

// With its header the 700-byte memo takes 708 bytes: twelve blocks of 64, two of 512 or one of
// 1024. The sizes so cover memos that span blocks and one that fits in a single block.
INSTANTIATE_TEST_SUITE_P(BlockSizes, Dbase4Memo, ::testing::Values(64, 512, 1024),
                         [](const auto& info) { return "Block" + std::to_string(info.param); });

// Memo text decodes through the table's code page like any other text: in these pages 0x8D
// is a letter (or, in cp932, the second byte of a kanji) and stays one before a line feed.
struct PageByteCase {
    const char* name;
    const char* codePage;
    // The character as the memo file stores it, in the table's code page.
    std::string bytes;
    // The same character in UTF-8, as the decoded cell gives it.
    std::string text;
};
// googletest finds this overload by the argument's type and prints the case's name in place of a
// dump of the struct's bytes.
void PrintTo(const PageByteCase& c, std::ostream* os) { *os << c.name; }

class MemoByte8D : public ::testing::TestWithParam<PageByteCase> { };

TEST_P(MemoByte8D, BeforeLineFeedIsThePagesCharacter)
{
    const auto& c = GetParam();
    for (bool dbase4 : {false, true}) {
        SCOPED_TRACE(dbase4 ? "dBASE IV memo" : "dBASE III memo");
        TempDir dir;
        auto memo = dbase4 ? MemoBuilder::dbase4() : MemoBuilder::dbase3();
        // The line feed follows the character directly, so the file holds 8D 0A. Some dBASE tools
        // write that pair as a soft line break; a reader that treated it so would lose the letter,
        // or half of a cp932 kanji. The "a" and "b" around it show that the neighbouring text
        // survives as well.
        const auto a = memo.add("a" + c.bytes + "\nb");
        dir.write("t.dbt", memo.bytes());
        OpenOptions options;
        // The page comes from the open options, as memoTable sets no language driver in the table.
        options.codePage = c.codePage;
        auto t = openBytes(dir, memoTable(dbase4 ? 0x8B : 0x83, {MemoBuilder::pointer(a)}).bytes(), "t.dbf", options);
        ASSERT_TRUE(t) << t.error().message;
        // Copied out, because the vector is a temporary that is gone at the end of this statement;
        // a reference into it would dangle.
        const Cell cell = memoCells(**t)[0];
        EXPECT_EQ(cell.state, CellState::Value);
        EXPECT_EQ(cell.text, "a" + c.text + "\nb");
        EXPECT_FALSE(cell.undecodable);
        // Reading must leave the memo file as it was, byte for byte.
        EXPECT_EQ(TempDir::read(dir / "t.dbt"), memo.bytes());
    }
}

INSTANTIATE_TEST_SUITE_P(CodePages, MemoByte8D,
                         ::testing::Values(PageByteCase{"Cp850", "cp850", "\x8D", "\xC3\xAC"},                 // ì
                                           PageByteCase{"Cp437", "cp437", "\x8D", "\xC3\xAC"},                 // ì
                                           PageByteCase{"Cp866", "cp866", "\x8D", "\xD0\x9D"},                 // Н
                                           PageByteCase{"Cp852", "cp852", "\x8D", "\xC5\xB9"},                 // Ź
                                           PageByteCase{"Cp1250", "cp1250", "\x8D", "\xC5\xA4"},               // Ť
                                           PageByteCase{"MacRoman", "mac-roman", "\x8D", "\xC3\xA7"},          // ç
                                           PageByteCase{"Cp932Pillow", "cp932", "\x96\x8D", "\xE6\x9E\x95"},   // 枕
                                           PageByteCase{"Cp932Secret", "cp932", "\x8C\x8D", "\xE8\xA8\xA3"},   // 訣
                                           PageByteCase{"Cp932Swallow", "cp932", "\x89\x8D", "\xE7\x87\x95"}), // 燕
                         [](const auto& info) { return std::string(info.param.name); });

// A cp932 memo ending in a kanji whose second byte is 8D, then a line feed: posted, read
// back the same, and saved again unchanged.
TEST(Memo, Cp932KanjiBeforeLineFeedRoundTrips)
{
    TempDir dir;
    // A memo file with no memos yet. Without one the table would open read-only and the post below
    // could not run.
    dir.write("t.dbt", MemoBuilder::dbase3().bytes());
    // Built by hand and not with memoTable, because the language driver byte has to be set: 0x13
    // selects cp932, which is checked below before anything is written.
    auto t = openBytes(dir, TableBuilder()
                                .version(0x83)
                                .languageDriver(0x13)
                                .field("TITLE", 'C', 6)
                                .field("NOTES", 'M', 10)
                                .record({"r1", ""})
                                .bytes());
    ASSERT_TRUE(t) << t.error().message;
    ASSERT_FALSE((*t)->readOnly()) << dbase::joinReasons((*t)->readOnlyReasons());
    ASSERT_EQ((*t)->codePage().name(), "cp932");
    (*t)->setDurable(false);
    const std::string text = "\xE8\xA8\xA3\n"; // 訣 + LF: 8C 8D 0A in the file
    // The order of a post: take the edit from the record as it stands, set cells in it, then hand
    // it to update with the record number.
    auto edit = (*t)->editOf((*t)->readRecord(0).value());
    ASSERT_TRUE((*t)->setCell(edit, 1, text));
    ASSERT_TRUE((*t)->update(0, edit));

    // A second Table on the same file, so what is read below comes from the posted files and not
    // from anything the first object holds in memory.
    auto again = Table::open(dir / "t.dbf");
    ASSERT_TRUE(again);
    (*again)->setDurable(false);
    const auto record = (*again)->readRecord(0).value();
    const Cell cell = (*again)->decode(record, 1);
    EXPECT_EQ(cell.state, CellState::Value);
    EXPECT_EQ(cell.text, text);
    EXPECT_FALSE(cell.undecodable);
    // The text just decoded is set again as it is. This fails if decoding gives text that encoding
    // then refuses, which would leave a user unable to save a row they had not changed.
    auto unchanged = (*again)->editOf(record);
    auto set = (*again)->setCell(unchanged, 1, cell.text);
    ASSERT_TRUE(set) << set.error().message;
    auto saved = (*again)->update(0, unchanged);
    EXPECT_TRUE(saved) << saved.error().message;
}

TEST(Memo, MemoFileFoundIgnoringCase)
{
    TempDir dir;
    auto memo = MemoBuilder::dbase4();
    const auto a = memo.add("found");
    // The table is holdings.dbf, so on a case-sensitive file system a lookup of the exact name
    // holdings.dbt finds nothing. The table must still open writable, as a memo file counted as
    // missing would make it read-only.
    dir.write("HOLDINGS.DBT", memo.bytes());
    auto t = openBytes(dir, memoTable(0x8B, {MemoBuilder::pointer(a)}).bytes(), "holdings.dbf");
    ASSERT_TRUE(t);
    EXPECT_FALSE((*t)->readOnly());
    EXPECT_EQ(memoCells(**t)[0].text, "found");
}

TEST(Memo, ZeroPaddedPointerAndBinaryMemo)
{
    TempDir dir;
    auto memo = MemoBuilder::dbase4();
    const auto a = memo.add("zero padded");
    // The length is given because the data starts with a zero byte: built from the literal alone,
    // the string would be empty.
    const auto b = memo.add(std::string("\x00\x01\x02\x03\x04", 5));
    dir.write("t.dbt", memo.bytes());
    char pointer[16];
    // Fills the ten-character field with leading zeros, such as 0000000001 for block 1, where
    // other pointers here have leading spaces. The buffer has room for the ten digits and the
    // closing null.
    std::snprintf(pointer, sizeof pointer, "%010u", a);
    auto t = openBytes(dir, TableBuilder()
                                .version(0x8B)
                                .field("NOTES", 'M', 10)
                                .field("PIC", 'B', 10)
                                .record({pointer, MemoBuilder::pointer(b)})
                                .bytes());
    ASSERT_TRUE(t);
    auto r = (*t)->readRecord(0).value();
    EXPECT_EQ((*t)->decode(r, 0).text, "zero padded");
    // A binary memo shows its size in place of its bytes, which are not text.
    EXPECT_EQ((*t)->decode(r, 1).text, "5 bytes");
}

// A bad block spoils that cell only: Invalid and empty, never the block number as if it
// were the memo's text.
struct BadBlockCase {
    const char* name;
    bool dbase4;
    // Damages the bytes of the whole memo file in place. The block starts at block * blockSize, so
    // the cases reach a header field by adding its offset to that. A plain function pointer is
    // enough, as the lambdas capture nothing.
    void (*spoil)(Bytes& memo, std::uint32_t block, std::size_t blockSize);
    std::string pointer; // empty: the memo's own block
};
void PrintTo(const BadBlockCase& c, std::ostream* os) { *os << c.name; }

class BadMemoBlock : public ::testing::TestWithParam<BadBlockCase> { };

TEST_P(BadMemoBlock, CellInvalidTableReadable)
{
    const auto& c = GetParam();
    TempDir dir;
    auto memo = c.dbase4 ? MemoBuilder::dbase4() : MemoBuilder::dbase3();
    const auto good = memo.add("good");
    // Added after the good memo, so a case that cuts the file inside this block leaves the good
    // one whole.
    const auto bad = memo.add("bad");
    auto bytes = memo.bytes();
    c.spoil(bytes, bad, memo.blockSize());
    dir.write("t.dbt", bytes);
    // Cases about the pointer name a block of their own and leave the file intact; the others
    // point at the memo that spoil has damaged.
    const std::string pointer = c.pointer.empty() ? MemoBuilder::pointer(bad) : c.pointer;
    auto t = openBytes(dir, memoTable(c.dbase4 ? 0x8B : 0x83, {MemoBuilder::pointer(good), pointer}).bytes());
    ASSERT_TRUE(t) << t.error().message;
    const auto cells = memoCells(**t);
    EXPECT_EQ(cells[0].text, "good");
    EXPECT_EQ(cells[1].state, CellState::Invalid);
    EXPECT_EQ(cells[1].text, "");
    EXPECT_EQ(cells[1].problem, dbase::ReasonId::CellMemoUnreadable);
}

// The pointers probe number handling: 9999999999 does not fit in 32 bits, 4294967296 is 2^32 and
// would become block 0 if truncated, and 4294967295 fits but overflows 32 bits once multiplied by
// the block size. For dBASE IV, a stored length of 3 is less than the 8-byte header it includes,
// so subtracting the header unsigned would wrap to a huge size. The cut to b * bs + 5 leaves five
// of the header's eight bytes, too few to hold the whole length.
INSTANTIATE_TEST_SUITE_P(
    Rules, BadMemoBlock,
    ::testing::Values(
        BadBlockCase{"BlockPastEnd", false, [](Bytes&, std::uint32_t, std::size_t) {}, "      9999"},
        BadBlockCase{"BlockPastAnyFile", false, [](Bytes&, std::uint32_t, std::size_t) {}, "9999999999"},
        BadBlockCase{"BlockJustPast32Bits", true, [](Bytes&, std::uint32_t, std::size_t) {}, "4294967296"},
        BadBlockCase{"HugeBlockNumber", true, [](Bytes&, std::uint32_t, std::size_t) {}, "4294967295"},
        BadBlockCase{"Dbase4WrongBlockHeader", true,
                     [](Bytes& m, std::uint32_t b, std::size_t bs) { m[b * bs] = 0x00; }, ""},
        BadBlockCase{"Dbase4LengthPastEnd", true,
                     [](Bytes& m, std::uint32_t b, std::size_t bs) { putU32(m, b * bs + 4, 0x7FFFFFFF); }, ""},
        BadBlockCase{"Dbase4LengthBelowHeader", true,
                     [](Bytes& m, std::uint32_t b, std::size_t bs) { putU32(m, b * bs + 4, 3); }, ""},
        BadBlockCase{"Dbase4FileCutInsideBlockHeader", true,
                     [](Bytes& m, std::uint32_t b, std::size_t bs) { m.resize(b * bs + 5); }, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A dBASE III memo carries no length, so with no 1A the end of the file ends the text. The file
// also stops in the middle of a block here, and that must not make the memo invalid.
TEST(Memo, Dbase3WithoutEndMarkReadsToEndOfFile)
{
    TempDir dir;
    auto memo = MemoBuilder::dbase3();
    const auto a = memo.add("tail");
    auto bytes = memo.bytes();
    bytes.resize(a * 512 + 4); // the end mark and the rest of the block cut off
    dir.write("t.dbt", bytes);
    auto t = openBytes(dir, memoTable(0x83, {MemoBuilder::pointer(a)}).bytes());
    ASSERT_TRUE(t);
    EXPECT_EQ(memoCells(**t)[0].text, "tail");
}

// A memo shows at most kMemoTextLimit bytes, whatever the file or its header says; a longer
// one is an Invalid cell holding the first kMemoTextLimit bytes.
struct LimitCase {
    const char* name;
    bool dbase4;
    std::size_t length; // bytes of text in the file
    // Not used for dBASE IV, whose stored length ends the text; those cases leave it false.
    bool endMark;       // dBASE III: the text ends in 1A
    // Whether the cell is expected to be Invalid with CellMemoTooLong, or else a plain Value.
    bool cut;
};
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

// A dBASE III memo file whose one memo at block 1 has no end mark.
Bytes dbase3WithoutEndMark(std::string_view text)
{
    // With no memos added the file ends where block 1 begins, so appended text starts exactly
    // there.
    Bytes bytes = MemoBuilder::dbase3().bytes();
    bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
}

class MemoLimit : public ::testing::TestWithParam<LimitCase> { };

TEST_P(MemoLimit, LongerMemoIsCutAtTheLimit)
{
    const auto& c = GetParam();
    TempDir dir;
    const std::string text(c.length, 'x');
    auto memo = c.dbase4 ? MemoBuilder::dbase4() : MemoBuilder::dbase3();
    // The builder writes an ending for each memo it adds, so the unmarked dBASE III case goes
    // through dbase3WithoutEndMark instead. The same condition picks the bytes below, and the two
    // must stay in step.
    if (c.dbase4 || c.endMark)
        memo.add(text);
    dir.write("t.dbt", c.dbase4 || c.endMark ? memo.bytes() : dbase3WithoutEndMark(text));
    auto t = openBytes(dir, memoTable(c.dbase4 ? 0x8B : 0x83, {MemoBuilder::pointer(1)}).bytes());
    ASSERT_TRUE(t) << t.error().message;
    const Cell cell = memoCells(**t)[0];
    EXPECT_EQ(cell.state, c.cut ? CellState::Invalid : CellState::Value);
    EXPECT_EQ(cell.problem, c.cut ? dbase::ReasonId::CellMemoTooLong : dbase::ReasonId::None);
    // A short memo comes back whole and a long one stops at the limit exactly. The next check
    // shows that no end mark or padding came along with the text.
    EXPECT_EQ(cell.text.size(), std::min(c.length, kMemoTextLimit));
    EXPECT_EQ(cell.text.find_first_not_of('x'), std::string::npos);
}

// A memo of exactly the limit is complete and one byte more is cut. In dBASE III the byte just
// past the limit tells the two apart: the end mark in one, another x in the other, and the end of
// the file where there is no mark.
INSTANTIATE_TEST_SUITE_P(
    Lengths, MemoLimit,
    ::testing::Values(LimitCase{"Dbase3AtLimit", false, kMemoTextLimit, true, false},
                      LimitCase{"Dbase3AtLimitWithoutEndMark", false, kMemoTextLimit, false, false},
                      LimitCase{"Dbase3PastLimit", false, kMemoTextLimit + 1, true, true},
                      LimitCase{"Dbase3PastLimitWithoutEndMark", false, kMemoTextLimit + 5000, false, true},
                      LimitCase{"Dbase4AtLimit", true, kMemoTextLimit, false, false},
                      LimitCase{"Dbase4PastLimit", true, kMemoTextLimit + 1, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The cut falls between characters: a character the limit splits is left out whole.
struct CutCase {
    const char* name;
    const char* codePage;
    std::string split;  // the character the limit splits
    // For example, 2 with a three-byte UTF-8 character puts two of its bytes before the limit and
    // the third after it. The cell must then end two bytes short of the limit.
    std::size_t before; // bytes of it before the limit
};
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class MemoCut : public ::testing::TestWithParam<CutCase> { };

TEST_P(MemoCut, SplitCharacterLeftOut)
{
    const auto& c = GetParam();
    TempDir dir;
    // The filler is one byte per character, so the split character starts exactly before bytes
    // ahead of the limit. "tail" follows it so that the memo goes on well past the limit.
    const std::string text = std::string(kMemoTextLimit - c.before, 'a') + c.split + "tail";
    dir.write("t.dbt", dbase3WithoutEndMark(text));
    OpenOptions options;
    options.codePage = c.codePage;
    auto t = openBytes(dir, memoTable(0x83, {MemoBuilder::pointer(1)}).bytes(), "t.dbf", options);
    ASSERT_TRUE(t) << t.error().message;
    const Cell cell = memoCells(**t)[0];
    EXPECT_EQ(cell.problem, dbase::ReasonId::CellMemoTooLong);
    // Half a character left at the end would not decode and would set this flag, blaming the
    // memo's text for a break the limit made.
    EXPECT_FALSE(cell.undecodable);
    EXPECT_EQ(cell.text.size(), kMemoTextLimit - c.before);
    EXPECT_EQ(cell.text.find_first_not_of('a'), std::string::npos);
}

// The cases split a two-byte, a three-byte and a four-byte character. The last stops one byte
// short of a complete one, the longest partial character UTF-8 allows.
INSTANTIATE_TEST_SUITE_P(Pages, MemoCut,
                         ::testing::Values(CutCase{"Cp932AfterLeadByte", "cp932", "\x8C\x8D", 1},
                                           CutCase{"Utf8AfterOneByte", "utf-8", "\xE6\x9E\x95", 1},
                                           CutCase{"Utf8AfterTwoBytes", "utf-8", "\xE6\x9E\x95", 2},
                                           CutCase{"Utf8FourByteAfterThree", "utf-8", "\xF0\x9F\x98\x80", 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// Sparse memo files gigabytes long, with no end mark or a length that claims gigabytes: the
// cell holds the limit, and nothing past it is read.
TEST(Memo, SparseMemoFilesReadNoFurtherThanTheLimit)
{
    struct Sparse {
        const char* name;
        bool dbase4;
        std::uint64_t size;
    };
    // 6 GiB does not fit in 32 bits, so the shifts are done on 64-bit values. The extra 4096 bytes
    // of the second file leave room for the header before the 3 GiB memo, so its length stays
    // inside the file and the cell fails for being too long, not for a length past the end.
    for (const Sparse& c : {Sparse{"dBASE III, 6 GiB, no end mark", false, 6ull << 30},
                            Sparse{"dBASE IV, a 3 GiB memo", true, (3ull << 30) + 4096}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Bytes head = c.dbase4 ? MemoBuilder::dbase4().bytes() : MemoBuilder::dbase3().bytes();
        if (c.dbase4) {
            // The header of a dBASE IV block: the four bytes that mark it, then four for the
            // length, filled in below.
            const Bytes block{0xFF, 0xFF, 0x08, 0x00, 0, 0, 0, 0};
            head.insert(head.end(), block.begin(), block.end());
            // The length is the last four bytes written so far. 3 GiB is 3221225472, which fits an
            // unsigned 32-bit number but would turn negative in a signed one.
            putU32(head, head.size() - 4, 3u << 30);
        }
        const auto path = dir.write("t.dbt", head);
        // Growing the file this way writes no data: the new part reads as zeros and takes no disk
        // space where the file system keeps holes. Hence the zero bytes expected in the cell.
        std::filesystem::resize_file(path, c.size);
        auto t = openBytes(dir, memoTable(c.dbase4 ? 0x8B : 0x83, {MemoBuilder::pointer(1)}).bytes());
        ASSERT_TRUE(t) << t.error().message;
        const Cell cell = memoCells(**t)[0];
        EXPECT_EQ(cell.state, CellState::Invalid);
        EXPECT_EQ(cell.problem, dbase::ReasonId::CellMemoTooLong);
        EXPECT_EQ(cell.text, std::string(kMemoTextLimit, '\0'));
    }
}

// A memo cut at the limit cannot be edited from the part shown, blank included; a post that
// leaves it alone leaves its bytes alone.
TEST(Memo, MemoPastTheLimitIsNotEditable)
{
    TempDir dir;
    auto memo = MemoBuilder::dbase4();
    const auto big = memo.add(std::string(kMemoTextLimit + 10, 'x'));
    const auto small = memo.add("small");
    dir.write("t.dbt", memo.bytes());
    auto t = openBytes(dir, memoTable(0x8B, {MemoBuilder::pointer(big), MemoBuilder::pointer(small)}).bytes());
    ASSERT_TRUE(t) << t.error().message;
    ASSERT_FALSE((*t)->readOnly()) << dbase::joinReasons((*t)->readOnlyReasons());
    (*t)->setDurable(false);

    auto edit = (*t)->editOf((*t)->readRecord(0).value());
    for (const std::optional<std::string_view> text :
         {std::optional<std::string_view>(std::string(kMemoTextLimit, 'x') + "more"),
          std::optional<std::string_view>("short now"), std::optional<std::string_view>()}) {
        auto set = (*t)->setCell(edit, 1, text);
        ASSERT_FALSE(set);
        EXPECT_EQ(set.error().code, ErrorCode::ValueRefused);
        EXPECT_EQ(dbase::reasonKey(set.error().id), "memo-too-long-to-edit");
        // The error names the column, so a caller can point to the cell that was refused.
        EXPECT_EQ(set.error().field, "NOTES");
        EXPECT_TRUE(set.error().message.ends_with("here.")) << set.error().message;
    }
    // A refused value leaves nothing behind in the edit. The same edit is posted next, and a
    // leftover memo would be written with it.
    EXPECT_TRUE(edit.memos.empty());

    ASSERT_TRUE((*t)->setCell(edit, 0, "new"));
    ASSERT_TRUE((*t)->update(0, edit));
    // The post changed only TITLE, so the memo file must be the same byte for byte: the long memo
    // is neither rewritten nor copied to a new block.
    EXPECT_EQ(TempDir::read(dir / "t.dbt"), memo.bytes());
    const auto record = (*t)->readRecord(0).value();
    EXPECT_EQ((*t)->decode(record, 0).text, "new");
    EXPECT_EQ((*t)->decode(record, 1).problem, dbase::ReasonId::CellMemoTooLong);

    // The refusal concerns one cell and not the column or the table: the short memo in the next
    // record can still be edited.
    auto other = (*t)->editOf((*t)->readRecord(1).value());
    EXPECT_TRUE((*t)->setCell(other, 1, "edited"));
}

TEST(Memo, MissingMemoFileLeavesTableReadableReadOnly)
{
    TempDir dir;
    // No memo file is written. The first record points at block 1 and the second has a blank
    // pointer, which needs no file to be read.
    auto t = openBytes(dir, memoTable(0x83, {"         1", ""}).bytes());
    ASSERT_TRUE(t) << t.error().message;
    ASSERT_TRUE((*t)->readOnly());
    EXPECT_NE(dbase::joinReasons((*t)->readOnlyReasons()).find("t.dbt is missing"), std::string::npos);
    // Exactly one reason: the absent file must not also be reported as damaged.
    ASSERT_EQ((*t)->readOnlyReasons().size(), 1u);
    EXPECT_EQ((*t)->readOnlyReasons()[0].id, dbase::ReasonId::MemoMissing);
    EXPECT_EQ((*t)->readOnlyReasons()[0].details, std::vector<std::string>{"t.dbt"});
    // None although the version byte is 0x83: the flavour tells of the memo file in use, and here
    // there is none.
    EXPECT_EQ((*t)->memoFlavour(), MemoFlavour::None);
    const auto cells = memoCells(**t);
    EXPECT_EQ(cells[0].state, CellState::Unavailable);
    EXPECT_EQ(cells[0].text, "(memo file missing)");
    // Still Null and not Unavailable, as a blank pointer says that there is no memo, whether the
    // file exists or not.
    EXPECT_EQ(cells[1].state, CellState::Null);
    auto r = (*t)->readRecord(0).value();
    EXPECT_EQ((*t)->decode(r, 0).text, "r1");
}

TEST(Memo, DamagedMemoHeaderLeavesTableReadableReadOnly)
{
    TempDir dir;
    // A hundred zero bytes, less than the 512-byte header block of a dBASE III memo file. The
    // parentheses matter: braces would make two bytes, 100 and 0.
    dir.write("t.dbt", Bytes(100, 0));
    auto t = openBytes(dir, memoTable(0x83, {"         1"}).bytes());
    ASSERT_TRUE(t) << t.error().message;
    ASSERT_TRUE((*t)->readOnly());
    EXPECT_NE(dbase::joinReasons((*t)->readOnlyReasons()).find("memo header"), std::string::npos)
        << dbase::joinReasons((*t)->readOnlyReasons());
    ASSERT_EQ((*t)->readOnlyReasons().size(), 1u);
    // The rule the memo file breaks, with its length and the byte where its header ends.
    EXPECT_EQ((*t)->readOnlyReasons()[0].id, dbase::ReasonId::MemoHeaderSize);
    EXPECT_EQ((*t)->readOnlyReasons()[0].details, (std::vector<std::string>{"t.dbt", "100", "100"}));
    // Unavailable and not Invalid, because the whole memo file is unusable and not just the block
    // this cell points at.
    EXPECT_EQ(memoCells(**t)[0].state, CellState::Unavailable);
}

} // namespace
} // namespace dbase::test
