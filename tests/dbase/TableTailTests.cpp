// What follows the records a header counts. Whole records there (a writer that never raises
// the count) are shown, said so, and counted in by the next append, which goes after them;
// an end mark right after the counted records closes them, and what follows it is free space
// as for every reader that reads to the end mark (an append cut off after its bytes past the
// old end mark reached the disk and the one over it did not leaves that), unless it is whole
// records; anything else makes appends refuse, so that no byte but the end mark and free
// space is ever written over.
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "file/FileLock.h"
#include "file/FileSystem.h"
#include "file/LockProtocol.h"
#include "ReadHelpers.h"
#include "TableDumps.h"

namespace dbase::test {
namespace {

constexpr std::size_t kRecordLength = 1 + 4 + 3;

TableBuilder fourRecords()
{
    return TableBuilder()
        .lastUpdate(2001, 2, 3)
        .field("NAME", 'C', 4)
        .field("QTY", 'N', 3)
        .record({"Anna", "1"})
        .record({"Ben", "2"})
        .record({"Cleo", "3"})
        .record({"Dan", "4"});
}

std::uint32_t countOf(const Bytes& b) { return loadLe32(b.data() + test::Offset::kRecordCount); }

struct TailCase {
    const char* name;
    std::function<Bytes()> bytes;
    std::vector<std::string> shown;          // live rows the table shows
    const char* notice;                      // the one notice at open; nullptr for none
    std::string detail;                      // its one detail
    std::optional<std::uint32_t> appendedAt; // nullopt: append refused ("torn-tail")
};
void PrintTo(const TailCase& c, std::ostream* os) { *os << c.name; }

const std::vector<std::string> kAll = {"Anna|1", "Ben|2", "Cleo|3", "Dan|4"};

Bytes with(Bytes b, std::initializer_list<std::uint8_t> more)
{
    b.insert(b.end(), more);
    return b;
}

class Tail : public ::testing::TestWithParam<TailCase> { };

TEST_P(Tail, OpenShowsWhatTheNextAppendKeepsAndAppendReplacesOnlyTheEndMark)
{
    const TailCase& c = GetParam();
    TempDir dir;
    const auto path = dir.write("t.dbf", c.bytes());
    auto t = Table::open(path);
    ASSERT_TRUE(t) << t.error().message;
    Table& table = **t;
    EXPECT_FALSE(table.readOnly()) << dbase::joinReasons(table.readOnlyReasons());
    EXPECT_EQ(liveRows(table), c.shown);
    if (c.notice) {
        ASSERT_EQ(table.fileNotices().size(), 1u);
        EXPECT_EQ(dbase::reasonKey(table.fileNotices()[0].id), c.notice);
        EXPECT_EQ(table.fileNotices()[0].details, std::vector<std::string>{c.detail});
        EXPECT_FALSE(table.fileNotices()[0].makesReadOnly);
    } else {
        EXPECT_TRUE(table.fileNotices().empty()) << table.fileNotices()[0].text;
    }

    const Bytes before = TempDir::read(path);
    RecordEdit edit = table.blankEdit();
    ASSERT_TRUE(table.setCell(edit, 0, "Eve"));
    const RecordEdit unposted = edit;
    auto appended = table.append(edit);
    if (!c.appendedAt) {
        ASSERT_FALSE(appended);
        EXPECT_EQ(appended.error().code, ErrorCode::ReadOnly);
        EXPECT_EQ(dbase::reasonKey(appended.error().id), "torn-tail");
        EXPECT_EQ(appended.error().details, std::vector<std::string>{c.detail});
        EXPECT_EQ(TempDir::read(path), before);
        EXPECT_EQ(edit.bytes, unposted.bytes);
        // Records already there can still be changed and deleted.
        RecordEdit change = table.editOf(*table.readRecord(0));
        ASSERT_TRUE(table.setCell(change, 1, "9"));
        EXPECT_TRUE(table.update(0, change));
        EXPECT_TRUE(table.markDeleted(1, *table.readRecord(1)));
        return;
    }
    ASSERT_TRUE(appended) << appended.error().message;
    EXPECT_EQ(*appended, *c.appendedAt);

    const Bytes after = TempDir::read(path);
    const std::size_t at = fourRecords().recordOffset(*c.appendedAt);
    EXPECT_EQ(countOf(after), *c.appendedAt + 1);
    ASSERT_EQ(after.size(), at + kRecordLength + 1);
    EXPECT_EQ(std::string(after.begin() + long(at), after.end()), std::string(" Eve    ") + "\x1A");
    // Before the new record only the date and the count changed.
    for (std::size_t i = 0; i < at; ++i) {
        if (i < 1 || i > 7) {
            ASSERT_EQ(after[i], before[i]) << "byte " << i;
        }
    }

    auto reopened = Table::open(path);
    ASSERT_TRUE(reopened);
    EXPECT_TRUE((*reopened)->fileNotices().empty());
    std::vector<std::string> rows = c.shown;
    rows.push_back("Eve|");
    EXPECT_EQ(liveRows(**reopened), rows);
    if (hv::test::haveDbfread()) {
        auto theirs = hv::test::dbfreadDump(path);
        ASSERT_TRUE(theirs);
        EXPECT_EQ(*theirs, hv::test::engineDump(**reopened));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Tail,
    ::testing::Values(
        TailCase{"EndMarkAfterTheCount", [] { return fourRecords().bytes(); }, kAll, nullptr, "", 4},
        TailCase{"NothingAfterTheCount", [] { return fourRecords().endOfFile(false).bytes(); }, kAll, nullptr, "", 4},
        TailCase{"RecordsAndEndMarkAfterTheCount", [] { return fourRecords().headerCount(2).bytes(); }, kAll,
                 "records-after-end", "2", 4},
        TailCase{"RecordsAfterTheCountWithoutEndMark",
                 [] { return fourRecords().headerCount(1).endOfFile(false).bytes(); }, kAll, "records-after-end", "3",
                 4},
        TailCase{"DeletedRecordAfterTheCount",
                 [] {
                     return fourRecords().deleted({"Fred", "5"}).headerCount(4).bytes();
                 },
                 kAll, "records-after-end", "1", 5},
        TailCase{"PartialRecordAfterTheCount",
                 [] {
                     return with(fourRecords().endOfFile(false).bytes(), {' ', 'E', 'd'});
                 },
                 kAll, "torn-tail", "3", std::nullopt},
        TailCase{"PartialRecordEndingInEndMark",
                 [] {
                     return with(fourRecords().endOfFile(false).bytes(), {' ', 'E', 'd', 0x1A});
                 },
                 kAll, "torn-tail", "4", std::nullopt},
        // Whole records followed by a partial one: none of it is taken for records.
        TailCase{"RecordsThenPartialRecordAfterTheCount",
                 [] {
                     return with(fourRecords().headerCount(2).endOfFile(false).bytes(), {' ', 'E', 'd'});
                 },
                 {"Anna|1", "Ben|2"},
                 "torn-tail",
                 std::to_string(2 * kRecordLength + 3),
                 std::nullopt},
        TailCase{"EndMarkThenPadding", [] { return with(fourRecords().bytes(), {0x00}); }, kAll, nullptr, "", 4},
        TailCase{"EndMarkThenPartOfARecord",
                 [] {
                     return with(fourRecords().bytes(), {'E', 'd', ' ', ' ', ' ', ' ', ' '});
                 },
                 kAll, nullptr, "", 4},
        // Another writer's record after the end mark is no free space.
        TailCase{"EndMarkThenAWholeRecord",
                 [] {
                     return with(fourRecords().bytes(), {' ', 'E', 'd', ' ', ' ', ' ', ' ', '5'});
                 },
                 kAll, "torn-tail", std::to_string(kRecordLength + 1), std::nullopt},
        TailCase{"FlagWithoutItsRecordAfterTheEndMarksPlace",
                 [] { return with(fourRecords().endOfFile(false).bytes(), {' '}); }, kAll, "torn-tail", "1",
                 std::nullopt},
        TailCase{"NoRecordFlagAfterTheCount", [] { return fourRecords().rawRecord("XFred  5").headerCount(4).bytes(); },
                 kAll, "torn-tail", std::to_string(kRecordLength + 1), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Another program left records after the count since we opened: the append, which looks
// again under the header lock, goes after them and counts them in.
TEST(Tail, AppendCountsInRecordsThatAppearedAfterOpen)
{
    TempDir dir;
    const Bytes full = fourRecords().headerCount(2).bytes();
    Bytes shortened(full.begin(), full.begin() + long(fourRecords().recordOffset(2)));
    shortened.push_back(0x1A);
    const auto path = dir.write("t.dbf", shortened);
    auto t = Table::open(path);
    ASSERT_TRUE(t) << t.error().message;
    ASSERT_EQ((*t)->recordCount(), 2u);
    dir.write("t.dbf", full); // the same file, rewritten in place

    RecordEdit edit = (*t)->blankEdit();
    ASSERT_TRUE((*t)->setCell(edit, 0, "Eve"));
    auto appended = (*t)->append(edit);
    ASSERT_TRUE(appended) << appended.error().message;
    EXPECT_EQ(*appended, 4u);
    auto reopened = Table::open(path);
    ASSERT_TRUE(reopened);
    EXPECT_EQ((*reopened)->header().headerRecordCount, 5u);
    std::vector<std::string> rows = kAll;
    rows.push_back("Eve|");
    EXPECT_EQ(liveRows(**reopened), rows);
}

TEST(Tail, AppendRefusedWhenATornTailAppearedAfterOpen)
{
    TempDir dir;
    const auto path = dir.write("t.dbf", fourRecords().bytes());
    auto t = Table::open(path);
    ASSERT_TRUE(t) << t.error().message;
    const Bytes torn = with(fourRecords().endOfFile(false).bytes(), {' ', 'E'});
    dir.write("t.dbf", torn);
    RecordEdit edit = (*t)->blankEdit();
    ASSERT_TRUE((*t)->setCell(edit, 0, "Eve"));
    auto appended = (*t)->append(edit);
    ASSERT_FALSE(appended);
    EXPECT_EQ(dbase::reasonKey(appended.error().id), "torn-tail");
    EXPECT_EQ(TempDir::read(path), torn);
}

// --- a reader beside an appender -----------------------------------------------------------

// Another program appends (it holds the header lock) and has written its record, or part of
// it, but not yet the count: a reader that opens then waits for it and sees the table as
// the append left it, with no notice of records or bytes after the end.
struct AppendUnderWay {
    const char* name;
    std::size_t written; // bytes of the new record already in the file
};
void PrintTo(const AppendUnderWay& c, std::ostream* os) { *os << c.name; }

class ReaderBesideAnAppender : public ::testing::TestWithParam<AppendUnderWay> { };

TEST_P(ReaderBesideAnAppender, WaitsForItBeforeItSpeaksOfTheTail)
{
    TempDir dir;
    const Bytes four = fourRecords().endOfFile(false).bytes();
    const auto path = dir.write("t.dbf", four);
    auto appender = FileSystem::os().open(path, OpenMode::ReadWrite);
    ASSERT_TRUE(appender);
    auto acquired = FileLock::acquire(**appender, locks::header, "held");
    ASSERT_TRUE(acquired);
    std::optional<FileLock> lock = std::move(*acquired);
    const Bytes record = {' ', 'E', 'v', 'a', ' ', ' ', ' ', '5'};
    ASSERT_TRUE((*appender)->writeAt(four.size(), std::span(record).first(GetParam().written)));
    std::thread finish([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE((*appender)->writeAt(four.size(), record));
        std::uint8_t count[4];
        storeLe32(count, 5);
        ASSERT_TRUE((*appender)->writeAt(test::Offset::kRecordCount, count));
        lock.reset();
    });
    OpenOptions o;
    o.readOnly = true;
    auto t = Table::open(path, o);
    finish.join();
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_TRUE((*t)->fileNotices().empty()) << (*t)->fileNotices()[0].text;
    EXPECT_EQ((*t)->recordCount(), 5u);
    EXPECT_EQ(liveRows(**t), (std::vector<std::string>{"Anna|1", "Ben|2", "Cleo|3", "Dan|4", "Eva|5"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, ReaderBesideAnAppender,
                         ::testing::Values(AppendUnderWay{"WholeRecordBeforeTheCount", 8},
                                           AppendUnderWay{"PartOfTheRecord", 3}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace dbase::test
