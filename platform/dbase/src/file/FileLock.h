#pragma once
// A write lock on one of the ranges of the lock protocol (LockProtocol.h), held until destroyed.
#include <chrono>
#include <cstdint>
#include <string>

#include "FileSystem.h"
#include "LockProtocol.h"
#include "dbase/Error.h"

namespace dbase {

// Time as a lock wait sees it; tests replace it to run a wait step by step.
class WaitClock {
public:
    virtual ~WaitClock() = default;
    virtual std::chrono::steady_clock::time_point now() = 0;
    virtual void sleep(std::chrono::steady_clock::duration d) = 0;
    static WaitClock& real();
};

class FileLock {
public:
    static constexpr std::chrono::milliseconds defaultWait{2000};

    // Takes the range's turnstile, then the range, then lets the turnstile go (see
    // LockProtocol.h); Locked with message when wait has passed first. Never waits without
    // bound: this runs on the window thread.
    static Result<FileLock> acquire(File& file, const LockRange& range, const std::string& message,
                                    std::chrono::milliseconds wait = defaultWait, WaitClock& clock = WaitClock::real());

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

private:
    FileLock(File& file, std::uint64_t start, std::uint64_t length);
    void release();
    File* m_file = nullptr;
    std::uint64_t m_start = 0;
    std::uint64_t m_length = 0;
};

} // namespace dbase
