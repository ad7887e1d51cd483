// Which record each row is, on tables whose live records are found block by block after
// open: before any flag is read, part-way through the pass, after it, and with a pass running
// on another thread while rows are looked up.
#include <algorithm>
#include <atomic>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ReadHelpers.h"
#include "dbase/Table.h"

namespace dbase::test {
namespace {

constexpr std::uint32_t kBlock = 4096;

struct LayoutCase {
    const char* name;
    std::uint32_t records;
    std::function<bool(std::uint32_t)> deleted;
};

void PrintTo(const LayoutCase& c, std::ostream* os)
{
    *os << c.name;
}

class LiveRows : public ::testing::TestWithParam<LayoutCase> {
protected:
    void SetUp() override
    {
        const LayoutCase& c = GetParam();
        TableBuilder b;
        b.field("N", 'N', 7);
        for (std::uint32_t i = 0; i < c.records; ++i) {
            if (c.deleted(i)) {
                b.deleted({std::to_string(i)});
            } else {
                b.record({std::to_string(i)});
                m_expected.push_back(i);
            }
        }
        m_path = m_dir.write("t.dbf", b.bytes());
    }
    std::unique_ptr<Table> open() const
    {
        auto t = Table::open(m_path);
        EXPECT_TRUE(t) << t.error().message;
        return t ? std::move(*t) : nullptr;
    }
    // Every row is the record expected, and the row past the last is none; the value read
    // is the record's own number, so a row that is the wrong record shows.
    void expectEveryRow(const Table& t, const std::vector<std::uint32_t>& order) const
    {
        for (std::uint32_t i : order) {
            const auto physical = t.findLive(i);
            ASSERT_TRUE(physical) << "row " << i;
            ASSERT_EQ(*physical, m_expected[i]) << "row " << i;
        }
        EXPECT_FALSE(t.findLive(std::uint32_t(m_expected.size())));
    }
    std::vector<std::uint32_t> rowsFromTheEnd() const
    {
        std::vector<std::uint32_t> rows(m_expected.size());
        for (std::uint32_t i = 0; i < rows.size(); ++i)
            rows[i] = std::uint32_t(rows.size()) - 1 - i;
        return rows;
    }
    std::vector<std::uint32_t> rowsInOrder() const
    {
        std::vector<std::uint32_t> rows(m_expected.size());
        for (std::uint32_t i = 0; i < rows.size(); ++i)
            rows[i] = i;
        return rows;
    }

    TempDir m_dir;
    std::filesystem::path m_path;
    std::vector<std::uint32_t> m_expected;
};

TEST_P(LiveRows, OpenReadsNoFlagAndTheEstimateCoversEveryRecord)
{
    auto t = open();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->liveCountKnown(), GetParam().records == 0);
    EXPECT_EQ(t->liveCountEstimate(), GetParam().records);
}

TEST_P(LiveRows, EachRowIsItsRecordWhenFoundOnDemand)
{
    auto t = open();
    ASSERT_TRUE(t);
    // The last rows first: every block before them is found on the way.
    expectEveryRow(*t, rowsFromTheEnd());
    EXPECT_TRUE(t->liveCountKnown());
    EXPECT_EQ(t->liveCount(), m_expected.size());
    EXPECT_EQ(t->liveCountEstimate(), m_expected.size());
}

TEST_P(LiveRows, EachRowIsItsRecordPartWayThroughThePassAndAfterIt)
{
    auto t = open();
    ASSERT_TRUE(t);
    ASSERT_EQ(t->scanLive(), GetParam().records > kBlock);
    // The estimate never falls below the count and settles on it.
    EXPECT_GE(t->liveCountEstimate(), m_expected.size());
    expectEveryRow(*t, rowsInOrder());
    while (t->scanLive()) {
    }
    EXPECT_EQ(t->liveCountEstimate(), m_expected.size());
    expectEveryRow(*t, rowsFromTheEnd());
    EXPECT_FALSE(t->liveScanError());
}

TEST_P(LiveRows, APassOnAnotherThreadAgreesWithLookUpsMeanwhile)
{
    auto t = open();
    ASSERT_TRUE(t);
    std::atomic<bool> stop{false};
    std::thread pass([&] {
        while (!stop && t->scanLive()) {
        }
    });
    std::mt19937 rng(7);
    const std::uint32_t rows = std::uint32_t(m_expected.size());
    for (int k = 0; k < 2000 && rows > 0; ++k) {
        const std::uint32_t i = std::uniform_int_distribution<std::uint32_t>(0, rows - 1)(rng);
        const auto physical = t->findLive(i);
        ASSERT_TRUE(physical);
        ASSERT_EQ(*physical, m_expected[i]);
    }
    EXPECT_EQ(t->liveCount(), rows);
    stop = true;
    pass.join();
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, LiveRows,
    ::testing::Values(
        LayoutCase{"NoneDeleted", 3 * kBlock + 17, [](std::uint32_t) { return false; }},
        LayoutCase{"SpreadThroughTheTable", 3 * kBlock + 17, [](std::uint32_t i) { return i % 97 == 5; }},
        LayoutCase{"OnlyInTheLastBlock", 3 * kBlock + 17, [](std::uint32_t i) { return i == 3 * kBlock + 16 || i == 3 * kBlock; }},
        LayoutCase{"TheFirstBlocksAllDeleted", 3 * kBlock + 17, [](std::uint32_t i) { return i < 2 * kBlock + 3; }},
        LayoutCase{"AllButTheLastDeleted", 2 * kBlock + 1, [](std::uint32_t i) { return i != 2 * kBlock; }},
        LayoutCase{"ExactlyOneBlock", kBlock, [](std::uint32_t i) { return i % 2 == 0; }},
        LayoutCase{"OneRecord", 1, [](std::uint32_t) { return false; }}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

// Tables with no row at all: counted without any record shown.
TEST(LiveSet, AllDeletedRecordsAndAnEmptyTableHaveNoRows)
{
    TempDir dir;
    TableBuilder all;
    all.field("N", 'N', 7);
    for (int i = 0; i < 5000; ++i)
        all.deleted({std::to_string(i)});
    for (const auto& bytes : {all.bytes(), TableBuilder().field("N", 'N', 7).bytes()}) {
        auto t = Table::open(dir.write("t.dbf", bytes));
        ASSERT_TRUE(t);
        EXPECT_FALSE((*t)->findLive(0));
        EXPECT_EQ((*t)->liveCount(), 0u);
        EXPECT_EQ((*t)->liveCountEstimate(), 0u);
    }
}

// Our own deletes and appends keep the rows in step whether or not the pass has reached them.
TEST(LiveSet, OwnDeletesAndAppendsBeforeThePassReachesThem)
{
    TempDir dir;
    TableBuilder b;
    b.field("N", 'N', 7);
    for (int i = 0; i < 3 * 4096; ++i)
        b.record({std::to_string(i)});
    auto opened = Table::open(dir.write("t.dbf", b.bytes()));
    ASSERT_TRUE(opened);
    Table& t = **opened;
    // A record in the middle block, deleted before any flag is read.
    const std::uint32_t victim = 5000;
    ASSERT_TRUE(t.markDeleted(victim, *t.readRecord(victim)));
    t.forgetLive(victim);
    EXPECT_EQ(t.physicalOf(victim - 1), victim - 1);
    EXPECT_EQ(t.physicalOf(victim), victim + 1);
    EXPECT_EQ(t.liveCount(), 3u * 4096 - 1);
    auto edit = t.blankEdit();
    ASSERT_TRUE(t.setCell(edit, 0, "99999"));
    auto appended = t.append(edit);
    ASSERT_TRUE(appended);
    t.addLive(*appended);
    EXPECT_EQ(t.liveCount(), 3u * 4096);
    EXPECT_EQ(t.physicalOf(3 * 4096 - 1), *appended);
    // The same rows after a fresh open.
    auto reopened = Table::open(t.path());
    ASSERT_TRUE(reopened);
    EXPECT_EQ((*reopened)->liveCount(), t.liveCount());
    EXPECT_EQ((*reopened)->physicalOf(victim), victim + 1);
}

// The summary stays a few bytes per block and two per deleted record.
TEST(LiveSet, TheSummaryIsSmall)
{
    TempDir dir;
    TableBuilder b;
    b.field("N", 'N', 1);
    constexpr std::uint32_t kRecords = 200 * 4096;
    for (std::uint32_t i = 0; i < kRecords; ++i)
        i % 100 == 0 ? b.deleted({"1"}) : b.record({"1"});
    auto t = Table::open(dir.write("t.dbf", b.bytes()));
    ASSERT_TRUE(t);
    EXPECT_EQ((*t)->liveCount(), kRecords - kRecords / 100);
    EXPECT_LT((*t)->liveSummaryBytes(), kRecords / 100 * 2 + 200 * 64);
}

// A file cut short after open: the rows counted at open stay, reading a lost one fails.
TEST(LiveSet, AFileCutShortKeepsItsRowsAndReadingALostOneFails)
{
    TempDir dir;
    TableBuilder b;
    b.field("N", 'N', 7);
    for (int i = 0; i < 3 * 4096; ++i)
        i == 9000 ? b.deleted({std::to_string(i)}) : b.record({std::to_string(i)});
    const auto path = dir.write("t.dbf", b.bytes());
    auto t = Table::open(path);
    ASSERT_TRUE(t);
    std::filesystem::resize_file(path, b.recordOffset(4096 + 10));
    EXPECT_EQ((*t)->liveCount(), 3u * 4096);
    EXPECT_EQ((*t)->physicalOf(4096 + 9), 4096u + 9);
    auto lost = (*t)->readRecord((*t)->physicalOf(9000));
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error().code, ErrorCode::RecordUnavailable);
}

// The first rows are found from the flags read with the header, before any block is read;
// a record another program deletes meanwhile does not move a row found from them.
TEST(LiveSet, TheFirstRowsComeWithTheHeaderAndStayTheirRecords)
{
    TempDir dir;
    TableBuilder b;
    b.field("N", 'N', 7);
    for (int i = 0; i < 3 * 4096; ++i)
        i == 1 ? b.deleted({std::to_string(i)}) : b.record({std::to_string(i)});
    const auto path = dir.write("t.dbf", b.bytes());
    auto t = Table::open(path);
    ASSERT_TRUE(t);
    bool pending = true;
    EXPECT_EQ((*t)->findLiveKnown(4, pending), 5u);
    EXPECT_FALSE(pending);
    EXPECT_FALSE((*t)->liveCountKnown());
    EXPECT_EQ((*t)->liveCountEstimate(), 3u * 4096) << "no block read yet";
    // Past the header's read: not known without reading.
    EXPECT_FALSE((*t)->findLiveKnown(4096 + 3, pending));
    EXPECT_TRUE(pending);
    // Another program deletes a record before the one shown as row 4.
    auto other = Table::open(path);
    ASSERT_TRUE(other);
    ASSERT_TRUE((*other)->markDeleted(3, *(*other)->readRecord(3)));
    EXPECT_EQ((*t)->findLive(4), 5u);
    EXPECT_EQ((*t)->findLive(4096 + 3), 4096u + 4);
}

} // namespace
} // namespace dbase::test
