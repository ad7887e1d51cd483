/*
 * Takes byte-range locks by polling, with one deadline over the whole attempt. A caller first wins
 * the one-byte turnstile, waits for the range while holding it, and gives it up once the range is
 * taken or the wait ends. The resulting lock keeps a plain pointer to the File, so the File must
 * outlive it, and releases the range when destroyed.
 */
#include "FileLock.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "dbase/Try.h"

namespace dbase {
namespace {

class RealClock final : public WaitClock {
public:
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
    void sleep(std::chrono::steady_clock::duration d) override { std::this_thread::sleep_for(d); }
};

// Polls until the range is ours or the deadline has passed. The pause stays short: a lock is
// held for the few writes of one post, and the turnstile already keeps the order fair, so a
// long backoff would only add latency.
Result<bool> waitFor(File& file, std::uint64_t start, std::uint64_t length,
                     std::chrono::steady_clock::time_point deadline, WaitClock& clock)
{
    constexpr auto kLongestPause = std::chrono::microseconds(1000);
    std::chrono::steady_clock::duration pause = std::chrono::microseconds(50);
    for (;;) {
        // Tried before the clock is looked at, so a wait of zero still gets one attempt; an error
        // ends the wait at once.
        auto taken = file.tryLock(start, length);
        if (!taken || *taken)
            return taken;
        const auto now = clock.now();
        if (now >= deadline)
            return false;
        // Pauses run 50, 100, 200, 400, 800, then 1000 microseconds, the last cut short so that a
        // final try falls at the deadline.
        clock.sleep(std::min(pause, deadline - now));
        pause = std::min<std::chrono::steady_clock::duration>(pause * 2, kLongestPause);
    }
}

} // namespace

WaitClock& WaitClock::real()
{
    static RealClock clock;
    return clock;
}

Result<FileLock> FileLock::acquire(File& file, const LockRange& range, const std::string& message,
                                   std::chrono::milliseconds wait, WaitClock& clock)
{
    const auto deadline = clock.now() + wait;
    HV_TRY(turn, waitFor(file, range.turnstile, 1, deadline, clock));
    if (!turn)
        return fail(ErrorCode::Locked, ReasonId::RecordLocked, message);
    // Owned from here, so every return below lets the turnstile go, on success only after the
    // range is held.
    FileLock turnstile(file, range.turnstile, 1);
    HV_TRY(held, waitFor(file, range.start, range.length, deadline, clock));
    if (!held)
        return fail(ErrorCode::Locked, ReasonId::RecordLocked, message);
    return FileLock(file, range.start, range.length);
}

FileLock::FileLock(File& file, std::uint64_t start, std::uint64_t length)
    : m_file(&file)
    , m_start(start)
    , m_length(length)
{
}

FileLock::FileLock(FileLock&& other) noexcept
    : m_file(std::exchange(other.m_file, nullptr))
    , m_start(other.m_start)
    , m_length(other.m_length)
{
}

FileLock& FileLock::operator=(FileLock&& other) noexcept
{
    if (this != &other) {
        // Our own range goes first, or overwriting m_file would leave it locked.
        release();
        m_file = std::exchange(other.m_file, nullptr);
        m_start = other.m_start;
        m_length = other.m_length;
    }
    return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release()
{
    if (m_file)
        m_file->unlock(m_start, m_length);
    m_file = nullptr;
}

} // namespace dbase
