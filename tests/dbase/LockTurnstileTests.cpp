// Waiting writers are served in turn: step by step, with a lock table in memory standing in
// for the file's locks and a clock that runs the other writer while this one sleeps.
#include <functional>
#include <map>
#include <optional>

#include <gtest/gtest.h>

#include "file/FileLock.h"

namespace dbase {
namespace {

using namespace std::chrono_literals;

// One-byte locks by owner, as the operating system keeps them for a file.
using LockTable = std::map<std::uint64_t, int>;

class LockOnlyFile final : public File {
public:
    LockOnlyFile(LockTable& locks, int owner)
        : m_locks(locks)
        , m_owner(owner)
    {
    }

    Result<bool> tryLock(std::uint64_t start, std::uint64_t length) override
    {
        EXPECT_EQ(length, 1u);
        auto it = m_locks.find(start);
        if (it != m_locks.end() && it->second != m_owner)
            return false;
        m_locks[start] = m_owner;
        return true;
    }
    void unlock(std::uint64_t start, std::uint64_t) override
    {
        auto it = m_locks.find(start);
        if (it != m_locks.end() && it->second == m_owner)
            m_locks.erase(it);
    }

    Result<bool> lockedElsewhere(std::uint64_t start, std::uint64_t) const override
    {
        auto it = m_locks.find(start);
        return it != m_locks.end() && it->second != m_owner;
    }

    Result<std::size_t> readAt(std::uint64_t, void*, std::size_t) const override { return unused(); }
    Result<void> writeAt(std::uint64_t, std::span<const std::uint8_t>) override { return unused(); }
    Result<std::uint64_t> size() const override { return unused(); }
    Result<void> truncate(std::uint64_t) override { return unused(); }
    Result<void> sync() override { return unused(); }
    Result<FileIdentity> identity() const override { return unused(); }
    bool writable() const override { return true; }

private:
    static tl::unexpected<Error> unused() { return fail(ErrorCode::Io, ReasonId::OsOther, "not used by locks"); }
    LockTable& m_locks;
    int m_owner;
};

// Virtual time: a sleep moves the clock and first runs what the test scheduled for it.
class StepClock final : public WaitClock {
public:
    std::function<void(int)> onSleep; // called with the number of the sleep, from 1
    std::chrono::steady_clock::time_point now() override { return m_now; }
    void sleep(std::chrono::steady_clock::duration d) override
    {
        m_now += d;
        ++m_sleeps;
        if (onSleep)
            onSleep(m_sleeps);
    }
    int sleeps() const { return m_sleeps; }

private:
    std::chrono::steady_clock::time_point m_now{};
    int m_sleeps = 0;
};

TEST(LockTurnstile, TheReleaserAskingAgainWaitsBehindTheWaitingWriter)
{
    LockTable table;
    LockOnlyFile a(table, 1), b(table, 2);
    std::optional<FileLock> heldByA = *FileLock::acquire(a, locks::record(5), "locked");
    StepClock clockA, clockB;
    std::optional<Result<FileLock>> againByA;
    clockB.onSleep = [&](int n) {
        if (n != 1)
            return;
        // A finishes its post and at once asks for the record again, as a tight loop does.
        heldByA.reset();
        againByA = FileLock::acquire(a, locks::record(5), "locked", 0ms, clockA);
    };
    auto byB = FileLock::acquire(b, locks::record(5), "locked", 2000ms, clockB);
    ASSERT_TRUE(byB) << byB.error().message;
    ASSERT_TRUE(againByA.has_value());
    EXPECT_FALSE(*againByA) << "the releaser overtook the writer that was waiting";
    EXPECT_EQ(againByA->error().code, ErrorCode::Locked);
    // B holds the record and no longer the turnstile: the next writer may queue.
    EXPECT_EQ(table.at(locks::record(5).start), 2);
    EXPECT_EQ(table.count(locks::record(5).turnstile), 0u);
}

TEST(LockTurnstile, AWaiterThatGivesUpLeavesTheTurnstileFree)
{
    LockTable table;
    LockOnlyFile a(table, 1), b(table, 2), c(table, 3);
    std::optional<FileLock> heldByA = *FileLock::acquire(a, locks::header, "locked");
    StepClock clock;
    auto byB = FileLock::acquire(b, locks::header, "the table is locked", 2000ms, clock);
    ASSERT_FALSE(byB);
    EXPECT_EQ(byB.error().code, ErrorCode::Locked);
    EXPECT_EQ(byB.error().message, "the table is locked");
    EXPECT_GE(clock.now().time_since_epoch(), 2000ms);
    EXPECT_GT(clock.sleeps(), 10) << "polls often enough to be served soon after a release";
    EXPECT_EQ(table.count(locks::header.turnstile), 0u);
    heldByA.reset();
    EXPECT_TRUE(FileLock::acquire(c, locks::header, "locked", 0ms, clock));
}

TEST(LockTurnstile, LocksOfDifferentRowsAndRecordsDoNotExcludeEachOther)
{
    LockTable table;
    LockOnlyFile a(table, 1), b(table, 2);
    auto record = FileLock::acquire(a, locks::record(7), "locked");
    auto index = FileLock::acquire(a, locks::index, "locked");
    ASSERT_TRUE(record && index);
    StepClock clock;
    EXPECT_TRUE(FileLock::acquire(b, locks::record(8), "locked", 0ms, clock));
    EXPECT_TRUE(FileLock::acquire(b, locks::header, "locked", 0ms, clock));
    EXPECT_FALSE(FileLock::acquire(b, locks::record(7), "locked", 0ms, clock));
    EXPECT_FALSE(FileLock::acquire(b, locks::index, "locked", 0ms, clock));
}

} // namespace
} // namespace dbase
