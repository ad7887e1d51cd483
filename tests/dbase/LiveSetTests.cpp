// Which record each row is, on tables whose live records are found block by block after
// open: before any flag is read, part-way through the pass, after it, and with a pass running
// on another thread while rows are looked up.
#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "table/LiveSet.h"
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

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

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
    while (t->scanLive()) { }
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
        while (!stop && t->scanLive()) { }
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
        LayoutCase{"OnlyInTheLastBlock", 3 * kBlock + 17,
                   [](std::uint32_t i) { return i == 3 * kBlock + 16 || i == 3 * kBlock; }},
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

// What is kept stays a few bytes per block whatever is deleted, with rows looked up all over
// the table: the counts, the first records' flags, and the few blocks last looked up.
TEST(LiveSet, TheSummaryIsSmall)
{
    TempDir dir;
    TableBuilder b;
    b.field("N", 'N', 1);
    constexpr std::uint32_t kBlocks = 200;
    constexpr std::uint32_t kRecords = kBlocks * kBlock;
    for (std::uint32_t i = 0; i < kRecords; ++i)
        i % 100 == 0 ? b.deleted({"1"}) : b.record({"1"});
    auto t = Table::open(dir.write("t.dbf", b.bytes()));
    ASSERT_TRUE(t);
    EXPECT_EQ((*t)->liveCount(), kRecords - kRecords / 100);
    for (std::uint32_t row = 0; row < (*t)->liveCount(); row += kBlock / 2)
        ASSERT_EQ((*t)->physicalOf(row), row + row / 99 + 1) << "row " << row;
    const std::size_t cached = LiveSet::kCachedBlocks * (kBlock / 100 * 2 + 64);
    EXPECT_LT((*t)->liveSummaryBytes(), kBlocks * 8 + kBlock + cached + 256);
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

// --- The set over flags made up as they are asked for, no file --------------------------

// The records' flags as a function another program may change between calls, and what the
// set read of them.
struct FakeFlags {
    std::function<bool(std::uint32_t)> deleted;
    std::uint32_t held = 0; // records the file holds
    bool failing = false;   // every read fails
    std::atomic<std::uint64_t> flagsRead{0};

    LiveSet::FlagReader reader()
    {
        return [this](std::uint32_t first, std::uint32_t count,
                      std::vector<std::uint8_t>& flags) -> Result<std::uint32_t> {
            if (failing)
                return fail(ErrorCode::Io, ReasonId::None, "The disk failed.");
            flagsRead += count;
            const std::uint32_t n = first >= held ? 0 : std::min(count, held - first);
            flags.resize(n);
            for (std::uint32_t i = 0; i < n; ++i)
                flags[i] = deleted(first + i) ? '*' : ' ';
            return n;
        };
    }
};

struct ShareCase {
    const char* name;
    std::uint32_t deletedPerHundred; // records [0, this) of every hundred
};

void PrintTo(const ShareCase& c, std::ostream* os) { *os << c.name; }

class AHundredMillionRecords : public ::testing::TestWithParam<ShareCase> { };

// The memory does not grow with the deleted records, and rows are their records wherever they
// are and whether or not their block was looked up before: each look-up reads one block at most.
TEST_P(AHundredMillionRecords, TheSummaryStaysUnder2MBAndRowsStayTheirRecords)
{
    constexpr std::uint32_t kRecords = 100'000'000;
    constexpr std::size_t kLimit = 2 << 20;
    const std::uint32_t d = GetParam().deletedPerHundred;
    const std::uint32_t live = 100 - d;
    FakeFlags file;
    file.deleted = [d](std::uint32_t i) { return i % 100 < d; };
    file.held = kRecords;
    LiveSet set(kRecords, file.reader());
    const std::uint32_t rows = kRecords / 100 * live;
    const auto physical = [&](std::uint32_t row) { return row / live * 100 + d + row % live; };
    ASSERT_EQ(set.count(), rows);
    EXPECT_LT(set.memoryBytes(), kLimit);

    // The first, last and middle rows, then more blocks than are cached, then the first again.
    std::vector<std::uint32_t> visits{0, rows - 1, rows / 2};
    for (std::uint32_t k = 0; k < 2 * LiveSet::kCachedBlocks; ++k)
        visits.push_back(std::uint32_t(std::uint64_t(rows) * k / (2 * LiveSet::kCachedBlocks)) + 7 * k);
    visits.insert(visits.end(), {0, rows - 1, rows / 2, 1, rows - 2});
    for (std::size_t k = 0; k < visits.size(); ++k) {
        const std::uint32_t row = visits[k];
        const std::uint64_t before = file.flagsRead;
        bool pending = true;
        // Painting (findKnown) reads an evicted block as find does.
        const auto found = k % 2 ? set.find(row) : set.findKnown(row, pending);
        ASSERT_EQ(found, physical(row)) << "row " << row;
        EXPECT_LE(file.flagsRead - before, d == 0 ? 0 : kBlock) << "row " << row;
    }
    EXPECT_FALSE(set.find(rows));
    EXPECT_LT(set.memoryBytes(), kLimit);
    EXPECT_FALSE(set.error());
}

INSTANTIATE_TEST_SUITE_P(Shares, AHundredMillionRecords,
                         ::testing::Values(ShareCase{"NoneDeleted", 0}, ShareCase{"OnePercentDeleted", 1},
                                           ShareCase{"HalfDeleted", 50}),
                         [](const ::testing::TestParamInfo<ShareCase>& info) { return std::string(info.param.name); });

// A table of 20 blocks: every seventh record deleted, but for the blocks given (offsets in
// them) and block 2, all live.
struct Layout {
    std::vector<std::uint8_t> flags;
    explicit Layout(std::uint32_t records, std::map<std::uint32_t, std::vector<std::uint16_t>> blocks = {})
        : flags(records, ' ')
    {
        for (std::uint32_t i = 0; i < records; ++i)
            if (i / kBlock != 2 && blocks.count(i / kBlock) == 0 && i % 7 == 3)
                flags[i] = '*';
        for (const auto& [block, deleted] : blocks)
            for (std::uint16_t offset : deleted)
                flags[block * kBlock + offset] = '*';
    }
    void set(std::uint32_t block, const std::vector<std::uint16_t>& deleted)
    {
        std::fill_n(flags.begin() + std::ptrdiff_t(block * kBlock), kBlock, ' ');
        for (std::uint16_t offset : deleted)
            flags[block * kBlock + offset] = '*';
    }
    std::vector<std::uint32_t> live() const
    {
        std::vector<std::uint32_t> rows;
        for (std::uint32_t i = 0; i < flags.size(); ++i)
            if (flags[i] != '*')
                rows.push_back(i);
        return rows;
    }
};

constexpr std::uint32_t kBlocks = 20;

// A file that reads a layout's flags as they are at each read (a test changes them as
// another program would) and a live set over it.
struct LayoutFile {
    explicit LayoutFile(Layout l)
        : layout(std::move(l))
    {
        file.deleted = [this](std::uint32_t i) { return layout.flags[i] == '*'; };
        file.held = std::uint32_t(layout.flags.size());
    }
    LayoutFile(const LayoutFile&) = delete;
    LayoutFile& operator=(const LayoutFile&) = delete;
    Layout layout;
    FakeFlags file;
    LiveSet set{std::uint32_t(layout.flags.size()), file.reader()};
};

void expectRows(LiveSet& set, const std::vector<std::uint32_t>& expected, std::uint32_t from, std::uint32_t to)
{
    for (std::uint32_t row = from; row < to; ++row)
        ASSERT_EQ(set.find(row), expected[row]) << "row " << row;
}

// Looks rows up in every block after the first three, so none of those is cached after it.
void evictTheFirstBlocks(LiveSet& set)
{
    for (std::uint32_t row = 3 * kBlock; row < set.count(); row += kBlock / 2)
        ASSERT_TRUE(set.find(row));
}

// Our own deletes, one in a block of live records only and one in another, are found again
// after their blocks left the cache and were read again with our marks.
TEST(LiveSet, OwnDeletesStayAfterTheirBlocksAreReadAgain)
{
    LayoutFile t{Layout(kBlocks * kBlock)};
    auto& [layout, file, set] = t;
    const std::uint32_t rows = set.count();
    for (const std::uint32_t victim : {2 * kBlock + 100, 5 * kBlock + 11}) {
        const std::vector<std::uint32_t> live = layout.live();
        const auto row = std::uint32_t(std::find(live.begin(), live.end(), victim) - live.begin());
        ASSERT_TRUE(set.reach(victim));
        layout.flags[victim] = '*'; // our mark, as the table writes it
        set.forget(row);
        EXPECT_EQ(set.find(row), layout.live()[row]);
    }
    const std::vector<std::uint32_t> expected = layout.live();
    EXPECT_EQ(set.count(), rows - 2);
    for (int round = 0; round < 2; ++round) {
        evictTheFirstBlocks(set);
        expectRows(set, expected, 0, std::uint32_t(expected.size()));
    }
    EXPECT_FALSE(set.find(rows - 2));
}

struct ChangeCase {
    const char* name;
    std::vector<std::uint16_t> counted; // block 1's deleted records when counted
    std::vector<std::uint16_t> now;     // as another program left them
    std::uint32_t held;                 // records the file holds now
    std::vector<std::uint16_t> taken;   // as the set takes them
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class ChangedByAnotherProgram : public ::testing::TestWithParam<ChangeCase> { };

// Another program deletes or undeletes records of a block after it was counted and before
// its rows are looked up: the block keeps its count, its rows are records in it, and they
// stay those records when the block leaves the cache and the file changes again.
TEST_P(ChangedByAnotherProgram, TheBlockKeepsItsCountAndItsRowsStay)
{
    const ChangeCase& c = GetParam();
    LayoutFile t{Layout(kBlocks * kBlock, {{1, c.counted}})};
    auto& [layout, file, set] = t;
    const std::uint32_t rows = set.count();
    const std::vector<std::uint32_t> asCounted = layout.live();

    Layout taken = layout;
    taken.set(1, c.taken);
    const std::vector<std::uint32_t> expected = taken.live();
    ASSERT_EQ(expected.size(), rows);
    const auto firstOf = [&](std::uint32_t block) {
        return std::uint32_t(std::lower_bound(expected.begin(), expected.end(), block * kBlock) - expected.begin());
    };

    layout.set(1, c.now);
    file.held = c.held;
    expectRows(set, expected, 0, firstOf(2) + 1);
    EXPECT_EQ(set.count(), rows);
    // As counted again, and the block evicted if it were cached: the rows stay.
    layout.set(1, c.counted);
    file.held = kBlocks * kBlock;
    evictTheFirstBlocks(set);
    expectRows(set, expected, 0, firstOf(3));
    expectRows(set, asCounted, firstOf(3), rows);
    EXPECT_EQ(set.count(), rows);
}

INSTANTIATE_TEST_SUITE_P(Changes, ChangedByAnotherProgram,
                         ::testing::Values(
                             // The last extra deleted ones count as live.
                             ChangeCase{"MoreDeleted", {10, 20}, {5, 10, 20, 30}, kBlocks* kBlock, {5, 10}},
                             // The last live ones past the count count as deleted.
                             ChangeCase{"FewerDeleted", {10, 20, 30}, {20}, kBlocks* kBlock, {20, 4094, 4095}},
                             ChangeCase{"OthersDeleted", {10}, {11}, kBlocks* kBlock, {11}},
                             // Records the file no longer holds count as live.
                             ChangeCase{"CutShortInTheBlock", {10, 3000}, {10, 3000}, kBlock + 2000, {10, 4095}}),
                         [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

// The same for a delete among the first records, whose flags came with the header: read again,
// the first block takes our mark, not the flag as it was at open.
TEST(LiveSet, AnOwnDeleteAmongTheFirstRecordsStaysAfterTheFirstBlockIsReadAgain)
{
    LayoutFile t{Layout(kBlocks * kBlock)};
    auto& [layout, file, set] = t;
    set.seed(std::vector<std::uint8_t>(layout.flags.begin(), layout.flags.begin() + 600));
    const std::uint32_t rows = set.count();
    const std::uint32_t victim = 100; // live, and among the seeded records
    std::vector<std::uint32_t> live = layout.live();
    const auto row = std::uint32_t(std::find(live.begin(), live.end(), victim) - live.begin());
    ASSERT_TRUE(set.reach(victim));
    layout.flags[victim] = '*';
    set.forget(row);
    const std::vector<std::uint32_t> expected = layout.live();
    EXPECT_EQ(set.count(), rows - 1);
    evictTheFirstBlocks(set);
    expectRows(set, expected, 0, 2 * kBlock);
}

// Flags of a counted block that cannot be read again: the row is not guessed at, the error
// says why (a paint is told to try again), and once they read the row is found.
TEST(LiveSet, ACountedBlockThatCannotBeReadAgainFindsNothingUntilItReads)
{
    LayoutFile t{Layout(kBlocks * kBlock)};
    auto& [layout, file, set] = t;
    ASSERT_TRUE(set.count());
    const std::vector<std::uint32_t> expected = layout.live();
    const std::uint32_t row = 7 * kBlock;
    file.failing = true;
    EXPECT_FALSE(set.find(row));
    ASSERT_TRUE(set.error());
    EXPECT_EQ(set.error()->code, ErrorCode::Io);
    // A delete of a record there is refused before it is marked (its mark would later read
    // as another program's).
    const auto reached = set.reach(expected[row]);
    ASSERT_FALSE(reached);
    EXPECT_EQ(reached.error().code, ErrorCode::Io);
    bool pending = false;
    EXPECT_FALSE(set.findKnown(row, pending));
    EXPECT_TRUE(pending);
    file.failing = false;
    EXPECT_EQ(set.findKnown(row, pending), expected[row]);
    EXPECT_FALSE(pending);
    EXPECT_FALSE(set.error());
}

// Counting the rest reads large parts on helper threads: what one of them throws (out of
// memory) reaches the caller, nothing is counted from a part that failed, and the next count,
// once reads succeed again, is exact.
TEST(LiveSet, AHelperThreadsExceptionReachesTheCaller)
{
    if (std::thread::hardware_concurrency() < 2)
        GTEST_SKIP() << "one CPU: the rest is counted on the caller's thread alone";
    constexpr std::uint32_t kRecords = 200 * kBlock;
    FakeFlags file;
    file.deleted = [](std::uint32_t i) { return i % 7 == 3; };
    file.held = kRecords;
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<bool> throwing{true};
    const LiveSet::FlagReader flags = file.reader();
    LiveSet set(kRecords, [&](std::uint32_t first, std::uint32_t count, std::vector<std::uint8_t>& out) {
        if (throwing && std::this_thread::get_id() != caller)
            throw std::bad_alloc();
        return flags(first, count, out);
    });
    EXPECT_THROW(set.count(), std::bad_alloc);
    throwing = false;
    EXPECT_EQ(set.count(), kRecords - (kRecords + 3) / 7);
}

// Several threads look rows up all over the table while the pass counts on another: each
// row is its record.
TEST(LiveSet, SeveralThreadsLookUpWhileThePassCounts)
{
    constexpr std::uint32_t kRecords = 64 * kBlock;
    FakeFlags file;
    file.deleted = [](std::uint32_t i) { return i % 100 == 42; };
    file.held = kRecords;
    LiveSet set(kRecords, file.reader());
    const auto physical = [](std::uint32_t row) { return row + (row + 57) / 99; };
    const std::uint32_t rows = kRecords - (kRecords + 57) / 100;
    std::thread pass([&] {
        while (set.scanNext()) { }
    });
    std::vector<std::thread> lookers;
    std::atomic<int> wrong{0};
    for (unsigned seed = 0; seed < 4; ++seed)
        lookers.emplace_back([&, seed] {
            std::mt19937 rng(seed);
            for (int k = 0; k < 3000; ++k) {
                const std::uint32_t row = std::uniform_int_distribution<std::uint32_t>(0, rows - 1)(rng);
                bool pending = false;
                const auto found = k % 2 ? set.find(row) : set.findKnown(row, pending);
                if (found ? *found != physical(row) : !pending)
                    ++wrong;
            }
        });
    for (auto& looker : lookers)
        looker.join();
    pass.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(set.count(), rows);
}

} // namespace
} // namespace dbase::test
