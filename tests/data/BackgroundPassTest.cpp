// A dataset over a table whose deleted records are found by the background pass after open:
// the rows shown are the right records before, during and after it, the count settles without
// moving the current row, and edits, inserts and deletes made meanwhile land where made.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "data/TADOQuery.h"
#include "data/TOwnerThread.h"
#include "DataFixture.h"

namespace data {
namespace {

using test::TableBuilder;
using test::TempDir;

constexpr int kRecords = 6 * 4096 + 33;

bool isDeleted(int i)
{
    return i % 50 == 7 || i == kRecords - 1;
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
            if (set.DisplayRowCount() == set.RecordCount() + (set.State() == TDataSetState::dsInsert))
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
struct CountWatch : TDataSetObserver {
    TDataSet* set = nullptr;
    int settled = 0;
    int currentSeen = -2;
    bool currentMoved = false;
    void rowCountSettled() override
    {
        ++settled;
        if (currentSeen != -2 && set->CurrentDisplayRow() != currentSeen)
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
    int shownNumber(int row) { return std::stoi(narrow(m_query.DisplayTextAt(row, 0)) + "0") / 10; }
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
    EXPECT_GT(m_query.DisplayRowCount(), static_cast<int>(m_live.size()));
    EXPECT_LE(m_query.DisplayRowCount(), kRecords);
    expectRows({0, 1, 2, 6, 7, 8, 100});
    m_query.setRecNo(50);
    watch.currentSeen = m_query.CurrentDisplayRow();
    m_loop.runUntilSettled(m_query);
    EXPECT_GE(watch.settled, 1);
    EXPECT_FALSE(watch.currentMoved);
    EXPECT_EQ(m_query.DisplayRowCount(), static_cast<int>(m_live.size()));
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
    EXPECT_EQ(narrow(m_query.DisplayTextAt(2, 1)), "edited");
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

} // namespace
} // namespace data
