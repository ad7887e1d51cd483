// Inputs that once broke the engine (fuzz/regressions): each opens to a clean error or a
// readable table, never a crash; the named tests state the outcome each now gives.
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "FuzzInput.h"
#include "ReadHelpers.h"
#include "TsvDump.h"

namespace dbase::test {
namespace {

const std::filesystem::path kRegressions = std::filesystem::path(HV_FUZZ_DIR) / "regressions";

// Writes the input's table (and memo file) into dir; returns the table's path.
std::filesystem::path writeRegression(const TempDir& dir, const std::string& name)
{
    std::ifstream in(kRegressions / name, std::ios::binary);
    EXPECT_TRUE(in) << "no regression input " << name;
    const std::string blob{std::istreambuf_iterator<char>(in), {}};
    const auto files = fuzzinput::split(reinterpret_cast<const std::uint8_t*>(blob.data()), blob.size());
    if (files.hasMemo)
        dir.write("t.dbt", Bytes(files.memo.begin(), files.memo.end()));
    return dir.write("t.dbf", Bytes(files.table.begin(), files.table.end()));
}

Result<std::unique_ptr<Table>> openRegression(const TempDir& dir, const std::string& name, bool readOnly = true)
{
    const auto path = writeRegression(dir, name);
    OpenOptions o;
    o.readOnly = readOnly;
    return Table::open(path, o);
}

// Every kept input: a clean error, or a table whose every live record reads (the file does
// not change under it) and whose every cell decodes, and whose notices all say why.
TEST(FuzzRegressions, EveryInputOpensToErrorOrReadableTable)
{
    std::size_t inputs = 0;
    for (const auto& e : std::filesystem::directory_iterator(kRegressions)) {
        if (e.path().filename().string().starts_with("README"))
            continue;
        ++inputs;
        SCOPED_TRACE(e.path().filename().string());
        TempDir dir;
        auto t = openRegression(dir, e.path().filename().string());
        if (!t) {
            EXPECT_FALSE(t.error().message.empty());
            EXPECT_NE(t.error().code, ErrorCode::Io) << t.error().message;
            continue;
        }
        for (const auto& n : (*t)->fileNotices()) {
            EXPECT_NE(n.id, dbase::ReasonId::None);
            EXPECT_FALSE(n.text.empty());
        }
        for (std::uint32_t i = 0; i < (*t)->liveCount(); ++i) {
            auto r = (*t)->readRecord((*t)->physicalOf(i));
            ASSERT_TRUE(r) << r.error().message;
            for (std::size_t f = 0; f < (*t)->fields().size(); ++f)
                (void)(*t)->decode(*r, f);
        }
    }
    if (inputs == 0)
        GTEST_SKIP() << "no fuzz regressions kept yet";
}

// Inputs that opened writable although a post could damage them: now read-only with the
// reasons, shown as the descriptors place the values.
struct ReadOnlyRegression {
    const char* test;
    const char* name; // the file in fuzz/regressions
    std::vector<std::string> rows;
    std::vector<std::pair<dbase::ReasonId, std::vector<std::string>>> notices; // id, details
};
void PrintTo(const ReadOnlyRegression& c, std::ostream* os) { *os << c.test; }

class FuzzRegressionReadOnly : public ::testing::TestWithParam<ReadOnlyRegression> { };

TEST_P(FuzzRegressionReadOnly, OpensReadOnlyWithTheReasonAndRefusesAPost)
{
    TempDir dir;
    const auto path = writeRegression(dir, GetParam().name);
    const auto before = TempDir::read(path);
    auto t = Table::open(path);
    ASSERT_TRUE(t) << t.error().message;
    ASSERT_TRUE((*t)->readOnly());
    EXPECT_EQ(liveRows(**t), GetParam().rows);
    std::vector<std::pair<dbase::ReasonId, std::vector<std::string>>> notices;
    for (const auto& n : (*t)->fileNotices()) {
        EXPECT_TRUE(n.makesReadOnly) << n.id;
        notices.emplace_back(n.id, n.details);
    }
    EXPECT_EQ(notices, GetParam().notices);

    auto record = (*t)->readRecord(0);
    ASSERT_TRUE(record);
    auto edit = (*t)->editOf(*record);
    ASSERT_TRUE((*t)->setCell(edit, (*t)->fields().size() - 1, "Q"));
    auto posted = (*t)->update(0, edit);
    ASSERT_FALSE(posted);
    EXPECT_EQ(posted.error().code, ErrorCode::ReadOnly);
    EXPECT_EQ(TempDir::read(path), before);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, FuzzRegressionReadOnly,
    ::testing::Values(
        // A C(0), B C(3) in a 6-byte record " xyABC": B showed "xyA", and a post of B
        // wrote " Q  BC", losing A's "xy". With A's width lost, B does not lie where the
        // widths say, and shows nothing.
        ReadOnlyRegression{"ZeroWidthFieldPostOverwroteNeighbour",
                           "zero-width-field-post-overwrote-neighbour",
                           {"|"},
                           {{dbase::ReasonId::RecordLayout, {"6", "4"}}, {dbase::ReasonId::FieldWidthZero, {"A"}}}},
        ReadOnlyRegression{
            "ZeroWidthField", "zero-width-field-opened-writable", {"|xyz"}, {{dbase::ReasonId::FieldWidthZero, {"A"}}}},
        ReadOnlyRegression{"RecordLongerThanFields",
                           "record-longer-than-fields-opened-writable",
                           {"abc"},
                           {{dbase::ReasonId::RecordLayout, {"6", "4"}}}},
        ReadOnlyRegression{
            "Version00", "version-00-opened-writable", {"abc"}, {{dbase::ReasonId::UnknownVersion, {"00"}}}},
        ReadOnlyRegression{
            "VersionFF", "version-ff-opened-writable", {"abc"}, {{dbase::ReasonId::UnknownVersion, {"FF"}}}},
        // A first record whose flag byte is neither a space nor '*' was shown as a live row
        // of a writable table.
        ReadOnlyRegression{"RecordFlag00",
                           "record-flag-00-shown-as-live",
                           {"12|Anna", "7|Ben"},
                           {{dbase::ReasonId::RecordFlag, {"1", "00"}}}},
        ReadOnlyRegression{"RecordFlag1A",
                           "record-flag-1a-shown-as-live",
                           {"12|Anna", "7|Ben"},
                           {{dbase::ReasonId::RecordFlag, {"1", "1A"}}}},
        ReadOnlyRegression{"RecordFlagFF",
                           "record-flag-ff-shown-as-live",
                           {"12|Anna", "7|Ben"},
                           {{dbase::ReasonId::RecordFlag, {"1", "FF"}}}},
        ReadOnlyRegression{"RecordFlag0D",
                           "record-flag-0d-shown-as-live",
                           {"12|Anna", "7|Ben"},
                           {{dbase::ReasonId::RecordFlag, {"1", "0D"}}}},
        // The header length one byte too large: every record read from its second byte,
        // and a writable table.
        ReadOnlyRegression{"HeaderLengthOneTooLarge",
                           "header-length-one-too-large-shifted-records",
                           {"12A|nna", "7B|en   \x1A"},
                           {{dbase::ReasonId::HeaderLengthShift, {"98", "97"}}}}),
    [](const auto& info) { return std::string(info.param.test); });

// Cells that once showed what is not a value as if it were one: each now says why, and the
// dump counts them where its reader sees them.
struct CellRegression {
    const char* test;
    const char* name;
    std::vector<std::vector<dbase::ReasonId>> problems; // each live record's cells
    std::vector<std::string> dump;                      // the dump's lines, header first
    const char* counted;                                // what the dump says of them on stderr
};
void PrintTo(const CellRegression& c, std::ostream* os) { *os << c.test; }

class FuzzRegressionCells : public ::testing::TestWithParam<CellRegression> { };

TEST_P(FuzzRegressionCells, SayWhyTheyShowNoValue)
{
    TempDir dir;
    const auto path = writeRegression(dir, GetParam().name);
    OpenOptions o;
    o.readOnly = true;
    auto t = Table::open(path, o);
    ASSERT_TRUE(t) << t.error().message;
    std::vector<std::vector<dbase::ReasonId>> problems;
    for (std::uint32_t i = 0; i < (*t)->liveCount(); ++i) {
        const auto record = (*t)->readRecord((*t)->physicalOf(i));
        ASSERT_TRUE(record);
        problems.emplace_back();
        for (std::size_t f = 0; f < (*t)->fields().size(); ++f) {
            const Cell cell = (*t)->decode(*record, f);
            problems.back().push_back(cell.problem);
            if (cell.problem != dbase::ReasonId::None) {
                EXPECT_EQ(cell.state, CellState::Invalid);
            }
        }
    }
    EXPECT_EQ(problems, GetParam().problems);
    const auto notices = (*t)->fileNotices();
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.back().id, dbase::ReasonId::ValuesInvalid);
    EXPECT_FALSE(notices.back().makesReadOnly);
    const std::string dump = hv::test::programCommand(HV_DBFDUMP) + " " + hv::test::shellQuote(path.string());
    const auto dumped = hv::test::runCommand(dump);
    ASSERT_EQ(dumped.exitCode, 0);
    std::string lines;
    for (const auto& l : GetParam().dump)
        lines += l + "\n";
    EXPECT_EQ(dumped.out, lines);
    const auto said = hv::test::runCommand(dump, true).out;
    EXPECT_NE(said.find(GetParam().counted), std::string::npos) << said;
}

using R = dbase::ReasonId;
INSTANTIATE_TEST_SUITE_P(
    Inputs, FuzzRegressionCells,
    ::testing::Values(
        // Memo pointers "0x10", "-1" and "12 34" were printed as if they were the memo.
        CellRegression{"MemoPointersNotNumbers",
                       "memo-pointers-not-numbers-shown-as-text",
                       {{R::None, R::None},
                        {R::None, R::CellMemoPointer},
                        {R::None, R::CellMemoPointer},
                        {R::None, R::CellMemoPointer}},
                       {"NAME\tNOTE", "Anna\tfirst memo", "Ben\t", "Cleo\t", "Dora\t"},
                       "3 memo cells held no block number and were printed empty."},
        // "12a5", "--5", "20231345", "2023 101" and "X" looked like ordinary values.
        CellRegression{"ValuesNotOfTheirType",
                       "values-not-of-their-type-shown-as-values",
                       {{R::None, R::None, R::None},
                        {R::CellNotANumber, R::CellNotADate, R::CellNotALogical},
                        {R::CellNotANumber, R::CellNotADate, R::None}},
                       {"QTY\tBORN\tOK", "12\t2023-12-31\ttrue", "12a5\t20231345\tX", "--5\t2023 101\tfalse"},
                       "5 cells did not hold a value of their field's type and were printed as the file holds them."}),
    [](const auto& info) { return std::string(info.param.test); });

// The memo cells of every live record, in order.
std::vector<Cell> memoColumn(const Table& t, std::size_t field)
{
    std::vector<Cell> cells;
    for (std::uint32_t i = 0; i < t.liveCount(); ++i)
        cells.push_back(t.decode(t.readRecord(t.physicalOf(i)).value(), field));
    return cells;
}

// Every cell from first on is an unreadable memo: invalid, empty, and saying why.
void expectUnreadableFrom(const std::vector<Cell>& cells, std::size_t first)
{
    for (std::size_t i = first; i < cells.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cells[i].state, CellState::Invalid);
        EXPECT_EQ(cells[i].text, "");
        EXPECT_EQ(cells[i].problem, dbase::ReasonId::CellMemoUnreadable);
    }
}

// 8D before a line feed once read as a soft line break and was dropped, leaving cp932 lead
// bytes without their second byte: the kanji read back as U+FFFD.
TEST(FuzzRegressions, Memo8DBeforeLineFeedIsPartOfTheKanji)
{
    TempDir dir;
    auto t = openRegression(dir, "memo-8d-before-line-feed-cp932");
    ASSERT_TRUE(t) << t.error().message;
    const auto cells = memoColumn(**t, 1);
    ASSERT_EQ(cells.size(), 2u);
    EXPECT_EQ(cells[0].text, "\xE8\xA8\xA3\n");               // 訣
    EXPECT_EQ(cells[1].text, "\xE6\x9E\x95\n\xE7\x87\x95\n"); // 枕 燕
    EXPECT_FALSE(cells[0].undecodable || cells[1].undecodable);
}

// A block past the end, a wrong block header and a length past the file once showed the
// block number as the memo's text: they are empty invalid cells that say why, and the good
// memo beside them reads.
TEST(FuzzRegressions, MemoDamagedReferencesAreUnreadableCells)
{
    TempDir dir;
    auto t = openRegression(dir, "memo-damaged-references-showed-block-numbers");
    ASSERT_TRUE(t) << t.error().message;
    const auto cells = memoColumn(**t, 1);
    ASSERT_EQ(cells.size(), 4u);
    EXPECT_EQ(cells[0].state, CellState::Value);
    EXPECT_EQ(cells[0].text, "good");
    expectUnreadableFrom(cells, 1);
    EXPECT_EQ(dbfdump::tsvText(**t).value(), "TITLE\tNOTES\ngood\tgood\npast\t\nsign\t\nlength\t\n");
}

// Memo pointers of ten digits past what 32 bits hold once showed their digits as the text;
// they name no block of any memo file.
TEST(FuzzRegressions, MemoPointerPast32BitsIsUnreadable)
{
    TempDir dir;
    auto t = openRegression(dir, "memo-pointer-past-32-bits-showed-its-digits");
    ASSERT_TRUE(t) << t.error().message;
    const auto cells = memoColumn(**t, 1);
    ASSERT_EQ(cells.size(), 3u);
    EXPECT_EQ(cells[0].text, "good");
    expectUnreadableFrom(cells, 1);
}

// Thousands of records pointing at one memo without an end mark once made the dump copy the
// rest of the memo file once per record into one buffer: the dump is the same at any thread
// count (its memory is measured in ReadDumpTests).
TEST(FuzzRegressions, MemoSharedBlockWithoutEndMarkDumpsEveryRecord)
{
    TempDir dir;
    auto t = openRegression(dir, "memo-shared-block-without-end-mark");
    ASSERT_TRUE(t) << t.error().message;
    ASSERT_EQ((*t)->liveCount(), 3000u);
    const auto cells = memoColumn(**t, 0);
    EXPECT_EQ(cells.front().state, CellState::Value);
    EXPECT_EQ(cells.front().text.size(), 64u * 1024 - 512);
    EXPECT_EQ(cells.back().text, cells.front().text);
    auto one = dbfdump::tsvText(**t, 1);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->size(), std::string("NOTES\n").size() + 3000 * (cells.front().text.size() + 1));
    EXPECT_TRUE(dbfdump::tsvText(**t, 4).value() == *one);
}

// A dBASE IV memo whose length claims 3 GiB in a small file: unreadable, nothing allocated
// for it (the same length in a file that holds it is cut at the limit, MemoTests).
TEST(FuzzRegressions, MemoDbase4LengthOf3GiBIsUnreadable)
{
    TempDir dir;
    auto t = openRegression(dir, "memo-dbase4-length-3gib");
    ASSERT_TRUE(t) << t.error().message;
    const auto cells = memoColumn(**t, 1);
    ASSERT_EQ(cells.size(), 1u);
    EXPECT_EQ(cells[0].state, CellState::Invalid);
    EXPECT_EQ(cells[0].problem, dbase::ReasonId::CellMemoUnreadable);
}

// Records of 65,535 bytes, 70,000 of them counted: the one the file holds dumps, without a
// read buffer of thousands of records.
TEST(FuzzRegressions, MemoScanOfLongRecordsDumpsWhatTheFileHolds)
{
    TempDir dir;
    auto t = openRegression(dir, "memo-scan-record-length-65535");
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ((*t)->header().recordLength, 65535u);
    EXPECT_EQ((*t)->recordCount(), 1u);
    for (unsigned threads : {1u, 4u})
        EXPECT_EQ(dbfdump::tsvText(**t, threads).value(), "WIDE\nwide\n");
}

// Two records past the header's count of two, then the 0x1A: an append once wrote over the
// third record and put its 0x1A after it, so the fourth was gone from every reader that reads
// to the end mark. Now all four are shown and the append goes after them.
TEST(FuzzRegressions, AppendRecordsAfterCountKeepsEveryRecord)
{
    TempDir dir;
    auto t = openRegression(dir, "append-records-after-count", false);
    ASSERT_TRUE(t) << t.error().message;
    ASSERT_EQ((*t)->fileNotices().size(), 1u);
    EXPECT_EQ((*t)->fileNotices()[0].id, dbase::ReasonId::RecordsAfterEnd);
    EXPECT_EQ((*t)->fileNotices()[0].details, std::vector<std::string>{"2"});
    EXPECT_EQ(liveRows(**t), (std::vector<std::string>{"Anna", "Ben", "Cleo", "Dan"}));
    RecordEdit edit = (*t)->blankEdit();
    ASSERT_TRUE((*t)->setCell(edit, 0, "Eve"));
    auto appended = (*t)->append(edit);
    ASSERT_TRUE(appended) << appended.error().message;
    EXPECT_EQ(*appended, 4u);
    auto reopened = Table::open(dir / "t.dbf");
    ASSERT_TRUE(reopened);
    EXPECT_EQ((*reopened)->header().headerRecordCount, 5u);
    EXPECT_TRUE((*reopened)->fileNotices().empty());
    EXPECT_EQ(liveRows(**reopened), (std::vector<std::string>{"Anna", "Ben", "Cleo", "Dan", "Eve"}));
}

// Three bytes of a record after the header's count: an append once wrote over them. Now it
// is refused and writes nothing.
TEST(FuzzRegressions, AppendTornTailIsRefused)
{
    TempDir dir;
    auto t = openRegression(dir, "append-torn-tail", false);
    ASSERT_TRUE(t) << t.error().message;
    ASSERT_EQ((*t)->fileNotices().size(), 1u);
    EXPECT_EQ((*t)->fileNotices()[0].id, dbase::ReasonId::TornTail);
    EXPECT_EQ((*t)->fileNotices()[0].details, std::vector<std::string>{"3"});
    EXPECT_EQ(liveRows(**t), (std::vector<std::string>{"Anna", "Ben"}));
    const Bytes before = TempDir::read(dir / "t.dbf");
    RecordEdit edit = (*t)->blankEdit();
    ASSERT_TRUE((*t)->setCell(edit, 0, "Eve"));
    auto appended = (*t)->append(edit);
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error().code, ErrorCode::ReadOnly);
    EXPECT_EQ(dbase::reasonKey(appended.error().id), "torn-tail");
    EXPECT_EQ(TempDir::read(dir / "t.dbf"), before);
}

} // namespace
} // namespace dbase::test
