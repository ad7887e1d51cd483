// The record set fixed at open (live records and their physical numbers), and reading records
// while other programs change or cut the file.
#include <chrono>

#include <unistd.h>

#include <gtest/gtest.h>

#include "file/BlockCache.h"
#include "ReadHelpers.h"

namespace dbase::test {
namespace {

// The block caches' time, moved by hand for as long as it lives.
class ManualCacheClock : public CacheClock {
public:
    // Members are built in declaration order, so m_now holds a time before m_scope is handed this
    // object. On destruction m_scope goes first, while m_now can still be read.
    ManualCacheClock()
        : m_scope(*this)
    {
    }
    time_point now() const override { return m_now; }
    void advance(std::chrono::milliseconds by) { m_now += by; }

private:
    time_point m_now = std::chrono::steady_clock::now();
    ScopedCacheClock m_scope;
};

// The edge of the cache's age test: at exactly kFreshness a block counts as stale and is read
// again, one millisecond earlier it is still served from memory.
constexpr auto kJustStale = BlockCache::kFreshness;
constexpr auto kStillFresh = BlockCache::kFreshness - std::chrono::milliseconds(1);

TEST(RecordSet, OnlyStarFlagMarksDeleted)
{
    TempDir dir;
    // Each record is 4 bytes, a flag and three of text. The NUL-flagged one passes its length
    // explicitly, since a string built from the bare literal would end at the leading NUL and come
    // out empty.
    auto b = TableBuilder()
                 .field("A", 'C', 3)
                 .record({"r0"})
                 .deleted({"r1"})
                 .rawRecord(std::string("\0r2 ", 4)) // other tools leave NUL flags: still live
                 .deleted({"r3"})
                 .rawRecord("#r4 ")
                 .bytes();
    auto t = openBytes(dir, b);
    ASSERT_TRUE(t);
    // The record count takes in deleted records, the live count does not: of physical records 0 to
    // 4, the starred 1 and 3 drop out.
    EXPECT_EQ((*t)->recordCount(), 5u);
    ASSERT_EQ((*t)->liveCount(), 3u);
    EXPECT_EQ((*t)->physicalOf(0), 0u);
    EXPECT_EQ((*t)->physicalOf(1), 2u);
    EXPECT_EQ((*t)->physicalOf(2), 4u);
    EXPECT_EQ(liveRows(**t), (std::vector<std::string>{"r0", "r2", "r4"}));
}

TEST(RecordSet, EveryRecordLiveMapsOneToOne)
{
    TempDir dir;
    TableBuilder builder;
    builder.field("N", 'N', 6);
    for (int i = 0; i < 3000; ++i)
        builder.record({std::to_string(i)});
    auto t = openBytes(dir, builder.bytes());
    ASSERT_TRUE(t);
    ASSERT_EQ((*t)->liveCount(), 3000u);
    for (std::uint32_t i : {0u, 1234u, 2999u})
        EXPECT_EQ((*t)->physicalOf(i), i);
    EXPECT_EQ((*t)->decode((*t)->readRecord(2999).value(), 0).text, "2999");
}

TEST(RecordSet, ForgetAndAddLiveKeepStepWithOwnPosts)
{
    TempDir dir;
    auto b = TableBuilder().field("A", 'C', 2).record({"a"}).record({"b"}).record({"c"}).bytes();
    auto t = openBytes(dir, b);
    ASSERT_TRUE(t);
    Table& table = **t;
    // The file itself still ends at record 2; only the table's list of live records grows.
    table.addLive(3); // an append while every record is live
    EXPECT_EQ(table.liveCount(), 4u);
    EXPECT_EQ(table.physicalOf(3), 3u);
    // Live records 0, 1, 2, 3 become 0, 2, 3: the later ones move up a place, so from here a live
    // position and a physical number can differ.
    table.forgetLive(1);
    ASSERT_EQ(table.liveCount(), 3u);
    EXPECT_EQ(table.physicalOf(0), 0u);
    EXPECT_EQ(table.physicalOf(1), 2u);
    EXPECT_EQ(table.physicalOf(2), 3u);
    table.addLive(4);
    EXPECT_EQ(table.physicalOf(3), 4u);
    table.forgetLive(99); // out of range: ignored
    EXPECT_EQ(table.liveCount(), 4u);
}

TEST(RecordSet, FixedAtOpenWhenAnotherProgramAppends)
{
    TempDir dir;
    auto builder = TableBuilder().field("A", 'C', 2).record({"a"});
    const auto p = dir.write("t.dbf", builder.bytes());
    auto t = Table::open(p);
    ASSERT_TRUE(t);
    dir.write("t.dbf", builder.record({"b"}).bytes());
    EXPECT_EQ((*t)->liveCount(), 1u);
    // The new record is readable by number (the caller's own append would do this).
    EXPECT_TRUE((*t)->readRecord(1));
}

TEST(ReadRecord, RecordCutOffByAnotherProgramIsUnavailable)
{
    // Set up before the table is opened, so the age of cached blocks is measured on this clock
    // from the start, and destroyed after the table.
    ManualCacheClock clock;
    TempDir dir;
    auto builder = TableBuilder().field("A", 'C', 2).record({"a"}).record({"b"}).record({"c"});
    const auto p = dir.write("t.dbf", builder.bytes());
    auto t = Table::open(p);
    ASSERT_TRUE(t);
    ASSERT_TRUE((*t)->readRecord(1)); // now in the cache
    // Records are 3 bytes long, so the cut leaves record 1 its flag and one byte of text. Record 0
    // stays whole, and a partly present record must be refused like a missing one.
    std::filesystem::resize_file(p, builder.recordOffset(1) + 2);
    // Without this step the block cached above could still answer with the record as it was before
    // the cut.
    clock.advance(kJustStale);
    auto r = (*t)->readRecord(1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::RecordUnavailable);
    EXPECT_TRUE((*t)->readRecord(0));
    // The largest record number: its offset, over 12 billion bytes at 3 bytes a record, does not
    // fit in 32 bits and must not wrap round to a record that exists.
    auto far = (*t)->readRecord(0xFFFFFFFFu);
    ASSERT_FALSE(far);
    EXPECT_EQ(far.error().code, ErrorCode::RecordUnavailable);
}

TEST(ReadRecord, ShowsAnotherProgramsChangeOnceCacheGoesStale)
{
    ManualCacheClock clock;
    TempDir dir;
    auto builder = TableBuilder().field("A", 'C', 2).record({"a"});
    const auto p = dir.write("t.dbf", builder.bytes());
    auto t = Table::open(p);
    ASSERT_TRUE(t);
    EXPECT_EQ((*t)->decode((*t)->readRecord(0).value(), 0).text, "a");
    auto changed = builder.bytes();
    // The 1 steps over the deletion flag to the first byte of A.
    changed[builder.recordOffset(0) + 1] = 'z';
    dir.write("t.dbf", changed);
    clock.advance(kStillFresh);
    EXPECT_EQ((*t)->decode((*t)->readRecord(0).value(), 0).text, "a") << "the block was read again";
    // Adds the last millisecond, which makes the block's age exactly kFreshness. The read just
    // before must not have renewed that age, or the old text would still show here.
    clock.advance(kJustStale - kStillFresh);
    EXPECT_EQ((*t)->decode((*t)->readRecord(0).value(), 0).text, "z");
}

TEST(ReadRecord, ReadRecordsReadsWholeRecordsOnly)
{
    TempDir dir;
    auto builder = TableBuilder().field("A", 'C', 2).record({"a"}).record({"b"}).record({"c"}).endOfFile(false);
    auto t = openBytes(dir, builder.bytes());
    ASSERT_TRUE(t);
    std::vector<std::uint8_t> out;
    // Ten records are asked for from record 1 but two remain, so the count returned is 2 and the
    // buffer holds 2 * 3 bytes. Flags sit at 0 and 3, text starts at 1 and 4.
    auto n = (*t)->readRecords(1, 10, out);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 2u);
    EXPECT_EQ(out.size(), 6u);
    EXPECT_EQ(out[1], 'b');
    EXPECT_EQ(out[4], 'c');
}

TEST(ReadRecord, LargeTableReadsAcrossCacheBlocks)
{
    // Records straddle the cache's blocks (record length 7 divides no power of two).
    TempDir dir;
    TableBuilder builder;
    builder.field("N", 'N', 6);
    for (int i = 0; i < 40000; ++i)
        builder.record({std::to_string(i)});
    auto t = openBytes(dir, builder.bytes());
    ASSERT_TRUE(t);
    // Record 9362 starts 65,534 bytes into the records and 18724 starts 131,068 bytes in, each a
    // few bytes short of a multiple of 64 KiB. Going back to 0 after the last record also covers
    // reads that are not in file order.
    for (std::uint32_t i : {9362u, 9363u, 18724u, 39999u, 0u, 20000u})
        EXPECT_EQ((*t)->decode((*t)->readRecord(i).value(), 0).text, std::to_string(i));
}

TEST(RecordSet, LargeTableLiveSetMatchesFlags)
{
    // Over 32 MB, so the flag pass splits the file into ranges read side by side: deleted
    // records at the ranges' edges, at both ends and in a long run must all be found.
    constexpr std::uint32_t kRecords = 180'000;
    constexpr std::uint16_t kWidth = 199;
    // The builder supplies just the header, with the count already claimed. No end-of-file byte is
    // written, so the records appended below start right where the header ends.
    auto bytes = TableBuilder().field("A", 'C', kWidth).headerCount(kRecords).endOfFile(false).bytes();
    const std::size_t header = bytes.size();
    // Filling with blanks makes every record live and empty at first: 180,000 records of 200
    // bytes, 36,000,000 in all.
    bytes.resize(header + std::size_t(kRecords) * (kWidth + 1), ' ');
    std::vector<bool> deleted(kRecords, false);
    // Sets the flag in the file and the entry in the expected set together, so the two cannot
    // drift apart.
    auto mark = [&](std::uint32_t r) {
        deleted[r] = true;
        bytes[header + std::size_t(r) * (kWidth + 1)] = '*';
    };
    for (std::uint32_t r : {0u, 1u, kRecords - 1})
        mark(r);
    // Marks the records on both sides of each eighth of the table, 22,499 and 22,500 for the
    // first. Cuts into halves or quarters fall on the same edges.
    for (std::uint32_t q = 1; q < 8; ++q)
        for (std::uint32_t d : {0u, 1u})
            mark(kRecords / 8 * q - d);
    for (std::uint32_t r = 0; r < kRecords; r += 997)
        mark(r);
    for (std::uint32_t r = 100'000; r < 110'000; ++r)
        mark(r);
    // Built from the marks rather than by counting them, because the patterns overlap: record 0,
    // for one, is marked twice.
    std::vector<std::uint32_t> expected;
    for (std::uint32_t r = 0; r < kRecords; ++r)
        if (!deleted[r])
            expected.push_back(r);

    TempDir dir;
    auto t = openBytes(dir, bytes);
    ASSERT_TRUE(t) << t.error().message;
    ASSERT_EQ((*t)->recordCount(), kRecords);
    ASSERT_EQ((*t)->liveCount(), expected.size());
    std::vector<std::uint32_t> live;
    for (std::uint32_t i = 0; i < (*t)->liveCount(); ++i)
        live.push_back((*t)->physicalOf(i));
    EXPECT_TRUE(live == expected);
}

} // namespace
} // namespace dbase::test
