// Memo files beside a table: both flavours, every length bounded by the file, and a missing or
// damaged memo file leaving the table readable.
#include <gtest/gtest.h>

#include "ReadHelpers.h"

namespace dbase::test {
namespace {

TableBuilder memoTable(std::uint8_t version, const std::vector<std::string>& pointers)
{
    TableBuilder b;
    b.version(version).field("TITLE", 'C', 6).field("NOTES", 'M', 10);
    int i = 0;
    for (const auto& p : pointers)
        b.record({"r" + std::to_string(++i), p});
    return b;
}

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
    const std::string longText(1300, 'q');
    const auto a = memo.add("Line one\r\nLine two");
    const auto b = memo.add(longText);
    auto bytes = memo.bytes();
    // Bytes after the end mark are not part of the text.
    bytes[a * 512 + 18 + 1] = 'Z';
    dir.write("t.dbt", bytes);
    auto t = openBytes(dir, memoTable(0x83, {MemoBuilder::pointer(a), MemoBuilder::pointer(b), ""}).bytes());
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ((*t)->memoFlavour(), MemoFlavour::DBase3);
    EXPECT_FALSE((*t)->readOnly());
    const auto cells = memoCells(**t);
    EXPECT_EQ(cells[0].text, "Line one\r\nLine two");
    EXPECT_EQ(cells[1].text, longText);
    EXPECT_EQ(cells[2].state, CellState::Null);
}

class Dbase4Memo : public ::testing::TestWithParam<std::uint16_t> {};

TEST_P(Dbase4Memo, LengthCountsTheBlockHeader)
{
    TempDir dir;
    auto memo = MemoBuilder::dbase4(GetParam());
    const auto a = memo.add("Fifth memo");
    const auto b = memo.add(std::string(700, 'w'));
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

INSTANTIATE_TEST_SUITE_P(BlockSizes, Dbase4Memo, ::testing::Values(64, 512, 1024),
                         [](const auto& info) { return "Block" + std::to_string(info.param); });

TEST(Memo, SoftLineBreakShowsAsLineBreakWithoutChangingBytes)
{
    TempDir dir;
    auto memo = MemoBuilder::dbase3();
    const auto a = memo.add("one\x8D\ntwo\r\nthree");
    dir.write("t.dbt", memo.bytes());
    auto t = openBytes(dir, memoTable(0x83, {MemoBuilder::pointer(a)}).bytes());
    ASSERT_TRUE(t);
    EXPECT_EQ(memoCells(**t)[0].text, "one\ntwo\r\nthree");
    const auto after = TempDir::read(dir / "t.dbt");
    EXPECT_EQ(after, memo.bytes());
}

TEST(Memo, MemoFileFoundIgnoringCase)
{
    TempDir dir;
    auto memo = MemoBuilder::dbase4();
    const auto a = memo.add("found");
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
    const auto b = memo.add(std::string("\x00\x01\x02\x03\x04", 5));
    dir.write("t.dbt", memo.bytes());
    char pointer[16];
    std::snprintf(pointer, sizeof pointer, "%010u", a);
    auto t = openBytes(dir, TableBuilder().version(0x8B).field("NOTES", 'M', 10).field("PIC", 'B', 10)
                                .record({pointer, MemoBuilder::pointer(b)}).bytes());
    ASSERT_TRUE(t);
    auto r = (*t)->readRecord(0).value();
    EXPECT_EQ((*t)->decode(r, 0).text, "zero padded");
    EXPECT_EQ((*t)->decode(r, 1).text, "5 bytes");
}

// A bad pointer or block spoils that cell only: Invalid with the pointer's text.
struct BadBlockCase {
    const char* name;
    bool dbase4;
    void (*spoil)(Bytes& memo, std::uint32_t block, std::size_t blockSize);
    std::string pointer; // empty: the memo's own block
};
void PrintTo(const BadBlockCase& c, std::ostream* os) { *os << c.name; }

class BadMemoBlock : public ::testing::TestWithParam<BadBlockCase> {};

TEST_P(BadMemoBlock, CellInvalidTableReadable)
{
    const auto& c = GetParam();
    TempDir dir;
    auto memo = c.dbase4 ? MemoBuilder::dbase4() : MemoBuilder::dbase3();
    const auto good = memo.add("good");
    const auto bad = memo.add("bad");
    auto bytes = memo.bytes();
    c.spoil(bytes, bad, memo.blockSize());
    dir.write("t.dbt", bytes);
    const std::string pointer = c.pointer.empty() ? MemoBuilder::pointer(bad) : c.pointer;
    auto t = openBytes(dir, memoTable(c.dbase4 ? 0x8B : 0x83, {MemoBuilder::pointer(good), pointer}).bytes());
    ASSERT_TRUE(t) << t.error().message;
    const auto cells = memoCells(**t);
    EXPECT_EQ(cells[0].text, "good");
    EXPECT_EQ(cells[1].state, CellState::Invalid);
    EXPECT_EQ(cells[1].text, std::to_string(std::stoul(pointer)));
}

INSTANTIATE_TEST_SUITE_P(
    Rules, BadMemoBlock,
    ::testing::Values(
        BadBlockCase{"BlockPastEnd", false, [](Bytes&, std::uint32_t, std::size_t) {}, "      9999"},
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

TEST(Memo, MissingMemoFileLeavesTableReadableReadOnly)
{
    TempDir dir;
    auto t = openBytes(dir, memoTable(0x83, {"         1", ""}).bytes());
    ASSERT_TRUE(t) << t.error().message;
    ASSERT_TRUE((*t)->readOnly());
    EXPECT_NE((*t)->readOnlyReason()->find("t.dbt is missing"), std::string::npos);
    ASSERT_EQ((*t)->readOnlyReasons().size(), 1u);
    EXPECT_EQ((*t)->readOnlyReasons()[0].id, "memo-missing");
    EXPECT_EQ((*t)->readOnlyReasons()[0].details, std::vector<std::string>{"t.dbt"});
    EXPECT_EQ((*t)->memoFlavour(), MemoFlavour::None);
    const auto cells = memoCells(**t);
    EXPECT_EQ(cells[0].state, CellState::Unavailable);
    EXPECT_EQ(cells[0].text, "(memo file missing)");
    EXPECT_EQ(cells[1].state, CellState::Null);
    auto r = (*t)->readRecord(0).value();
    EXPECT_EQ((*t)->decode(r, 0).text, "r1");
}

TEST(Memo, DamagedMemoHeaderLeavesTableReadableReadOnly)
{
    TempDir dir;
    dir.write("t.dbt", Bytes(100, 0));
    auto t = openBytes(dir, memoTable(0x83, {"         1"}).bytes());
    ASSERT_TRUE(t) << t.error().message;
    ASSERT_TRUE((*t)->readOnly());
    EXPECT_NE((*t)->readOnlyReason()->find("memo header"), std::string::npos) << *(*t)->readOnlyReason();
    ASSERT_EQ((*t)->readOnlyReasons().size(), 1u);
    EXPECT_EQ((*t)->readOnlyReasons()[0].id, "memo-unreadable");
    EXPECT_EQ((*t)->readOnlyReasons()[0].details, std::vector<std::string>{"t.dbt"});
    EXPECT_EQ(memoCells(**t)[0].state, CellState::Unavailable);
}

} // namespace
} // namespace dbase::test
