// Inputs the fuzzer once broke the engine with (fuzz/regressions): each opens to a clean error
// or a readable table, never a crash.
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

Result<std::unique_ptr<Table>> openRegression(const TempDir& dir, const std::string& name)
{
    std::ifstream in(kRegressions / name, std::ios::binary);
    const std::string blob{std::istreambuf_iterator<char>(in), {}};
    const auto files = fuzzinput::split(reinterpret_cast<const std::uint8_t*>(blob.data()), blob.size());
    dir.write("t.dbf", Bytes(files.table.begin(), files.table.end()));
    if (files.hasMemo)
        dir.write("t.dbt", Bytes(files.memo.begin(), files.memo.end()));
    OpenOptions o;
    o.readOnly = true;
    return Table::open(dir / "t.dbf", o);
}

// Every kept input: a clean error, or a table whose every cell decodes.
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
            continue;
        }
        for (std::uint32_t i = 0; i < (*t)->liveCount(); ++i) {
            auto r = (*t)->readRecord((*t)->physicalOf(i));
            if (!r)
                continue;
            for (std::size_t f = 0; f < (*t)->fields().size(); ++f)
                (void)(*t)->decode(*r, f);
        }
    }
    if (inputs == 0)
        GTEST_SKIP() << "no fuzz regressions kept yet";
}

// The memo cells of every live record, in order.
std::vector<Cell> memoColumn(const Table& t, std::size_t field)
{
    std::vector<Cell> cells;
    for (std::uint32_t i = 0; i < t.liveCount(); ++i)
        cells.push_back(t.decode(t.readRecord(t.physicalOf(i)).value(), field));
    return cells;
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
    EXPECT_EQ(cells[0].text, "\xE8\xA8\xA3\n");             // 訣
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
    for (std::size_t i = 1; i < cells.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cells[i].state, CellState::Invalid);
        EXPECT_EQ(cells[i].text, "");
        EXPECT_EQ(cells[i].problem, "memo-unreadable");
    }
    EXPECT_EQ(dbfdump::tsvText(**t).value(), "TITLE\tNOTES\ngood\tgood\npast\t\nsign\t\nlength\t\n");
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
    EXPECT_EQ(cells[0].problem, "memo-unreadable");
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

} // namespace
} // namespace dbase::test
