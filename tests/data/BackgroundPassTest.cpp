// A dataset over a table whose deleted records are found by the background pass after open:
// the rows shown are the right records before, during and after it, the count settles without
// moving the current row, and edits, inserts and deletes made meanwhile land where made. A
// table whose first records are all deleted opens without reading them, and flags the pass
// cannot read are reported to the next call that needs them.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <chrono>
#include <climits>
#include <filesystem>
#include <deque>
#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "data/TADOQuery.h"
#include "data/OwnerThread.h"
#include "dbase/Table.h"
#include "DataFixture.h"
#include "FileDataSet.h"

namespace data {
namespace {

using test::errorOf;
using test::FileDataSet;
using test::TableBuilder;
using test::TempDir;

constexpr int kRecords = 6 * 4096 + 33;

bool isDeleted(int i) { return i % 50 == 7 || i == kRecords - 1; }

// kRecords records numbered from 0, those isDeleted names deleted.
TableBuilder numberedTable()
{
    TableBuilder b;
    b.field("N", 'N', 7).field("NAME", 'C', 8);
    for (int i = 0; i < kRecords; ++i)
        isDeleted(i) ? b.deleted({std::to_string(i), "gone"}) : b.record({std::to_string(i), "r"});
    return b;
}

// The owner thread's event loop, run by hand: posted work waits until the test drains it.
class OwnerLoop {
public:
    OwnerLoop()
    {
        setOwnerPost([this](std::function<void()> work) {
            const std::lock_guard lock(m_lock);
            m_work.push_back(std::move(work));
        });
    }
    ~OwnerLoop() { setOwnerPost({}); }

    // Runs what was posted so far; false when there was nothing.
    bool runPosted()
    {
        std::deque<std::function<void()>> work;
        {
            const std::lock_guard lock(m_lock);
            work.swap(m_work);
        }
        for (auto& w : work)
            w();
        return !work.empty();
    }
    // Until the dataset's rows settle on its exact count.
    void runUntilSettled(const TDataSet& set)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until) {
            runPosted();
            if (set.displayRowCount() == set.RecordCount() + (set.State() == TDataSetState::dsInsert))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ADD_FAILURE() << "the count never settled";
    }

private:
    std::mutex m_lock;
    std::deque<std::function<void()>> m_work;
};

// Records the row-count notices and checks the current row never moves with them.
struct CountWatch : DataSetObserver {
    TDataSet* set = nullptr;
    int settled = 0;
    int currentSeen = -2;
    bool currentMoved = false;
    void rowCountSettled() override
    {
        ++settled;
        if (currentSeen != -2 && set->currentDisplayRow() != currentSeen)
            currentMoved = true;
    }
};

class BackgroundPass : public testing::Test {
protected:
    void SetUp() override
    {
        TableBuilder b;
        b.field("N", 'N', 7).field("NAME", 'C', 8);
        for (int i = 0; i < kRecords; ++i) {
            if (isDeleted(i)) {
                b.deleted({std::to_string(i), "gone"});
            } else {
                b.record({std::to_string(i), "r" + std::to_string(i)});
                m_live.push_back(i);
            }
        }
        m_dir.write("t.dbf", b.bytes());
        test::pointQuery(m_query, m_dir.path(), "t");
    }
    // The number each shown row holds, as the dataset shows it.
    int shownNumber(int row) { return std::stoi(narrow(m_query.displayTextAt(row, 0)) + "0") / 10; }
    void expectRows(const std::vector<int>& rows)
    {
        for (int row : rows)
            ASSERT_EQ(shownNumber(row), m_live[static_cast<std::size_t>(row)]) << "row " << row;
    }

    OwnerLoop m_loop;
    TempDir m_dir;
    TADOQuery m_query;
    std::vector<int> m_live;
};

TEST_F(BackgroundPass, RowsAreTheirRecordsBeforeAndAfterTheCountSettles)
{
    CountWatch watch;
    watch.set = &m_query;
    m_query.addObserver(&watch);
    m_query.Open();
    // At first every record not yet looked at counts as a row (only the first block's
    // flags are read, to find the first record).
    EXPECT_GT(m_query.displayRowCount(), static_cast<int>(m_live.size()));
    EXPECT_LE(m_query.displayRowCount(), kRecords);
    expectRows({0, 1, 2, 6, 7, 8, 100});
    m_query.setRecNo(50);
    watch.currentSeen = m_query.currentDisplayRow();
    m_loop.runUntilSettled(m_query);
    EXPECT_GE(watch.settled, 1);
    EXPECT_FALSE(watch.currentMoved);
    EXPECT_EQ(m_query.displayRowCount(), static_cast<int>(m_live.size()));
    EXPECT_EQ(m_query.RecNo(), 50);
    expectRows({0, 49, 4095, 4096, 4097, 10000, static_cast<int>(m_live.size()) - 1});
    m_query.removeObserver(&watch);
}

TEST_F(BackgroundPass, LastReachesTheLastRecordWhileThePassRuns)
{
    m_query.Open();
    m_query.Last();
    EXPECT_EQ(m_query.RecNo(), static_cast<int>(m_live.size()));
    EXPECT_EQ(narrow(m_query.FieldByName(u"N").AsString()), std::to_string(m_live.back()));
    EXPECT_TRUE(m_query.Eof());
    m_loop.runUntilSettled(m_query);
    EXPECT_EQ(m_query.RecNo(), static_cast<int>(m_live.size()));
}

TEST_F(BackgroundPass, EditsInsertsAndDeletesDuringThePassLandWhereMade)
{
    m_query.Open();
    m_loop.runPosted(); // the pass starts
    m_query.setRecNo(3);
    m_query.Edit();
    m_query.FieldByName(u"NAME").setAsString(u"edited");
    m_query.Post();
    m_query.setRecNo(5);
    m_query.Delete();
    const int deleted = m_live[4];
    m_live.erase(m_live.begin() + 4);
    m_query.setRecNo(2);
    m_query.Insert();
    m_query.FieldByName(u"N").setAsString(u"9999999");
    m_query.Post();
    m_live.push_back(9999999);
    m_loop.runUntilSettled(m_query);
    EXPECT_EQ(m_query.RecordCount(), static_cast<int>(m_live.size()));
    EXPECT_EQ(narrow(m_query.displayTextAt(2, 1)), "edited");
    EXPECT_EQ(shownNumber(2), m_live[2]);
    expectRows({0, 1, 2, 3, 4, 5, 4096, static_cast<int>(m_live.size()) - 1});
    // Read back afresh: the same rows.
    m_query.Close();
    setOwnerPost({});
    m_query.Open();
    EXPECT_EQ(m_query.RecordCount(), static_cast<int>(m_live.size()));
    expectRows({0, 2, 4, static_cast<int>(m_live.size()) - 1});
    EXPECT_NE(shownNumber(4), deleted);
}

TEST_F(BackgroundPass, CloseAndReopenCancelThePassAndWaitForIt)
{
    for (int i = 0; i < 5; ++i) {
        m_query.Open();
        m_loop.runPosted();
        m_query.Close();
    }
    m_loop.runPosted(); // notices of the closed datasets find nothing
    m_query.Open();
    m_loop.runUntilSettled(m_query);
    EXPECT_EQ(m_query.RecordCount(), static_cast<int>(m_live.size()));
}

// Runs posted work until the dataset shows this many rows (the pass's notices, not a count
// made on this thread).
void runUntilRows(
    OwnerLoop& loop, const TDataSet& set, int rows, const std::function<bool()>& also = [] { return true; })
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        loop.runPosted();
        if (set.displayRowCount() == rows && also())
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ADD_FAILURE() << "the rows never became " << rows << " (" << set.displayRowCount() << ")";
}

// Records what the pass's notices did to the grid's view of the dataset.
struct ShownRows : DataSetObserver {
    TDataSet* set = nullptr;
    int settled = 0;
    int scrolled = 0;
    std::vector<int> currentAtSettle;
    void rowCountSettled() override
    {
        ++settled;
        currentAtSettle.push_back(set->currentDisplayRow());
    }
    void dataSetScrolled(int) override { ++scrolled; }
};

constexpr int kLeadingDeleted = 200'000;
constexpr int kAfter = 3 * 4096 + 5;

class LeadingDeleted : public testing::Test {
protected:
    // kLeadingDeleted deleted records, then kAfter live ones (none when allDeleted).
    std::filesystem::path write(bool allDeleted)
    {
        TableBuilder b;
        b.field("N", 'N', 7);
        for (int i = 0; i < kLeadingDeleted + kAfter; ++i)
            i < kLeadingDeleted || allDeleted ? b.deleted({std::to_string(i)}) : b.record({std::to_string(i)});
        m_recordLength = b.recordOffset(1) - b.recordOffset(0);
        return m_dir.write("t.dbf", b.bytes());
    }
    int shownNumber(const TDataSet& set, int row) { return std::stoi(narrow(set.displayTextAt(row, 0)) + "0") / 10; }

    OwnerLoop m_loop;
    TempDir m_dir;
    std::size_t m_recordLength = 0;
};

TEST_F(LeadingDeleted, OpenReadsOneBlockAndTheRowsFillAsThePassFindsThem)
{
    FileDataSet set(write(false));
    ShownRows watch;
    watch.set = &set;
    set.addObserver(&watch);
    set.Open();
    // The header's read (64 KB at most, the first records with it), not the 1.6 MB of
    // deleted records after them, not even the rest of the first block.
    EXPECT_LT(set.ownerBytes.load(), 65536 + 4096 * m_recordLength);
    EXPECT_EQ(set.currentDisplayRow(), 0);
    EXPECT_GT(set.displayRowCount(), kAfter);
    // Painting reads no flag: the rows not found yet are empty.
    const std::uint64_t opened = set.ownerBytes.load();
    for (int row = 0; row < 40; ++row)
        EXPECT_EQ(narrow(set.displayTextAt(row, 0)), "") << "row " << row;
    EXPECT_EQ(set.ownerBytes.load(), opened);

    // The count may reach its end before the last block is read (it holds no deleted
    // record): until the last row shows too.
    runUntilRows(m_loop, set, kAfter, [&] { return !set.displayTextAt(kAfter - 1, 0).empty(); });
    // That read a record or two, and no flags: the pass read them.
    EXPECT_LT(set.ownerBytes.load() - opened, 4096 * m_recordLength);
    ASSERT_GE(watch.settled, 1);
    for (int current : watch.currentAtSettle)
        EXPECT_EQ(current, 0) << "the current row never moved";
    EXPECT_EQ(watch.scrolled, 0);
    for (int row : {0, 1, 39, 4095, 4096, kAfter - 1})
        EXPECT_EQ(shownNumber(set, row), kLeadingDeleted + row) << "row " << row;
    EXPECT_EQ(set.RecNo(), 1);
    EXPECT_EQ(narrow(set.FieldByName(u"N").AsString()), std::to_string(kLeadingDeleted));
    EXPECT_FALSE(set.Eof());
    set.removeObserver(&watch);
}

TEST_F(LeadingDeleted, CallsThatNeedTheCurrentRecordFindItAtOnce)
{
    FileDataSet set(write(false));
    set.Open();
    EXPECT_EQ(set.RecNo(), 1);
    EXPECT_FALSE(set.Eof());
    EXPECT_EQ(narrow(set.FieldByName(u"N").AsString()), std::to_string(kLeadingDeleted));
    set.Next();
    EXPECT_EQ(narrow(set.FieldByName(u"N").AsString()), std::to_string(kLeadingDeleted + 1));
    set.Close();
    // A table of deleted records only: no current record, at the end already.
    FileDataSet empty(write(true));
    empty.Open();
    EXPECT_TRUE(empty.Eof());
    EXPECT_TRUE(empty.Bof());
    EXPECT_EQ(empty.RecNo(), 0);
    EXPECT_EQ(empty.displayRowCount(), 0);
    EXPECT_EQ(errorOf([&] { empty.Edit(); }), DataError::EmptyDataSet);
}

TEST_F(LeadingDeleted, ATableOfDeletedRecordsOnlyEmptiesAsThePassEnds)
{
    FileDataSet set(write(true));
    ShownRows watch;
    watch.set = &set;
    set.addObserver(&watch);
    set.Open();
    EXPECT_EQ(set.currentDisplayRow(), 0);
    runUntilRows(m_loop, set, 0);
    EXPECT_EQ(set.currentDisplayRow(), -1);
    EXPECT_EQ(watch.scrolled, 1);
    EXPECT_TRUE(set.Eof());
    EXPECT_EQ(set.RecordCount(), 0);
    set.removeObserver(&watch);
}

// The pass cannot read the flags of a block: the rows before it are their records, the rows
// after it show empty (never another record), and every call that needs them says why.
TEST_F(BackgroundPass, FlagsThePassCannotReadAreReportedWhereTheyAreNeeded)
{
    TableBuilder b = numberedTable();
    FileDataSet set(m_dir.write("faulty.dbf", b.bytes()));
    set.Open();
    constexpr int kReadable = 3 * 4096;                              // records whose flags can be read
    set.files.plan.failReadsFrom = b.recordOffset(kReadable + 1024); // past the cache blocks of the rows before
    const int before =
        static_cast<int>(std::count_if(m_live.begin(), m_live.end(), [](int i) { return i < kReadable; }));
    runUntilRows(m_loop, set, before + (kRecords - kReadable));
    for (int row : {0, 100, before - 1})
        EXPECT_EQ(std::stoi(narrow(set.displayTextAt(row, 0))), m_live[static_cast<std::size_t>(row)]);
    EXPECT_EQ(narrow(set.displayTextAt(before, 0)), "");
    EXPECT_EQ(narrow(set.displayTextAt(before + 5000, 0)), "");

    set.setRecNo(10);
    EXPECT_EQ(errorOf([&] { set.setRecNo(before + 10); }), DataError::ReadFailed);
    EXPECT_EQ(set.RecNo(), 10) << "the cursor stays";
    EXPECT_EQ(errorOf([&] { set.Last(); }), DataError::ReadFailed);
    EXPECT_EQ(errorOf([&] { (void)set.RecordCount(); }), DataError::ReadFailed);
    EXPECT_EQ(errorOf([&] { set.Append(); }), DataError::ReadFailed);
    EXPECT_EQ(set.State(), TDataSetState::dsBrowse);
    set.Insert();
    set.FieldByName(u"N").setAsString(u"4242");
    EXPECT_EQ(errorOf([&] { set.Post(); }), DataError::ReadFailed);
    EXPECT_EQ(set.State(), TDataSetState::dsInsert) << "the new row is kept";
    EXPECT_TRUE(set.Modified());
    try {
        set.Post();
    } catch (const EDatabaseError& e) {
        ASSERT_EQ(e.reasons().size(), 1u) << e.what();
        EXPECT_EQ(data::reasonKind(e.reasons()[0].id), data::ReasonKind::Os) << e.what();
    }
    set.Cancel();

    // Once the file reads again, the same calls find the rest.
    set.files.plan.failReadsFrom.reset();
    set.setRecNo(before + 10);
    EXPECT_EQ(std::stoi(narrow(set.FieldByName(u"N").AsString())), m_live[static_cast<std::size_t>(before + 9)]);
    EXPECT_EQ(set.RecordCount(), static_cast<int>(m_live.size()));
    set.Last();
    EXPECT_EQ(std::stoi(narrow(set.FieldByName(u"N").AsString())), m_live.back());
}

#ifndef _WIN32 // a sparse file of 4 GB
// More records than row numbers reach: the rows stop at the last number, a notice says so,
// and no row is added (its number would not fit).
TEST(RowLimit, ATableOfMoreRecordsThanRowNumbersShowsTheFirstAndSaysSo)
{
    OwnerLoop loop; // the rest is left to a pass that never runs here
    TempDir dir;
    constexpr std::uint32_t kRecords = std::uint32_t(INT_MAX) + 6;
    TableBuilder b;
    b.field("L", 'C', 1).headerCount(kRecords).endOfFile(false);
    const auto path = dir.write("huge.dbf", b.bytes());
    // Records of two zero bytes (a flag that is not a deletion mark, and an empty letter),
    // but for those read with the header, which are blank (their flags would make the table
    // read-only).
    std::filesystem::resize_file(path, b.recordOffset(kRecords));
    {
        std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(std::streamoff(b.recordOffset(0)));
        const std::string blank(1 << 16, ' ');
        f.write(blank.data(), std::streamsize(blank.size()));
    }
    FileDataSet set(path);
    set.Open();
    EXPECT_EQ(set.displayRowCount(), INT_MAX);
    EXPECT_EQ(set.currentDisplayRow(), 0);
    const auto notices = set.fileNotices();
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.back().id, data::ReasonId::RowsPastLimit);
    ASSERT_EQ(notices.back().details.size(), 2u);
    EXPECT_EQ(narrow(notices.back().details[0]), std::to_string(kRecords));
    EXPECT_EQ(narrow(notices.back().details[1]), "2147483647");
    EXPECT_FALSE(notices.back().makesReadOnly);
    try {
        set.Insert();
        ADD_FAILURE() << "the insert was not refused";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.code(), DataError::ReadOnly);
        ASSERT_EQ(e.reasons().size(), 1u);
        EXPECT_EQ(e.reasons()[0].id, data::ReasonId::RowsPastLimit);
    }
    EXPECT_EQ(set.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(set.displayRowCount(), INT_MAX);
    set.Close();
}
#endif

// Nothing leaves the pass's thread: an exception there (out of memory) is handed to the owner
// thread, whose observers are told; the rows found before stand, and the rest are read on the
// owner thread when a call needs them.
struct FailureWatch : DataSetObserver {
    std::exception_ptr error;
    int failures = 0;
    void backgroundFailed(std::exception_ptr e) override
    {
        error = e;
        ++failures;
    }
};

TEST_F(BackgroundPass, AnExceptionOnThePassThreadIsHandedToTheOwner)
{
    TableBuilder b = numberedTable();
    FileDataSet set(m_dir.write("t2.dbf", b.bytes()));
    const std::thread::id owner = std::this_thread::get_id();
    std::atomic<int> passReads{0};
    set.files.plan.onRead = [&](const std::filesystem::path&, std::uint64_t, std::size_t) {
        if (std::this_thread::get_id() != owner && ++passReads > 2)
            throw std::bad_alloc();
    };
    FailureWatch watch;
    set.addObserver(&watch);
    set.Open();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (watch.failures == 0 && std::chrono::steady_clock::now() < until) {
        m_loop.runPosted();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(watch.failures, 1);
    EXPECT_THROW(std::rethrow_exception(watch.error), std::bad_alloc);
    EXPECT_EQ(std::stoi(narrow(set.displayTextAt(5, 0))), m_live[5]);
    // The owner thread reads the rest itself.
    EXPECT_EQ(set.RecordCount(), static_cast<int>(m_live.size()));
    set.Last();
    EXPECT_EQ(std::stoi(narrow(set.FieldByName(u"N").AsString())), m_live.back());
    set.removeObserver(&watch);
}

// No thread can be started: the pass runs on the owner thread, a few blocks at a time between
// the owner's other work, and the count settles as it would.
TEST_F(BackgroundPass, WithoutAThreadThePassRunsOnTheOwnerThread)
{
    setThreadStart([](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    CountWatch watch;
    m_query.addObserver(&watch);
    m_query.Open();
    EXPECT_GT(m_query.displayRowCount(), static_cast<int>(m_live.size())); // the estimate
    m_loop.runPosted();                                                    // the pass starts, and takes its first step
    EXPECT_GT(m_query.displayRowCount(), static_cast<int>(m_live.size())) << "all in one step";
    int steps = 1;
    while (m_loop.runPosted())
        ++steps;
    EXPECT_GT(steps, 1);
    EXPECT_EQ(m_query.displayRowCount(), static_cast<int>(m_live.size()));
    EXPECT_GT(watch.settled, 0);
    expectRows({0, 1000, static_cast<int>(m_live.size()) - 1});
    m_query.removeObserver(&watch);
    setThreadStart({});
}

} // namespace
} // namespace data
