/*
 * Takes a write lock on a byte range by polling, and gives it back when the owning object goes
 * away. A lock object is made only after tryLock succeeds, and a move hands the range on to the
 * new owner. A null m_file marks an object that holds nothing. The File is kept by pointer, so it
 * must outlive the lock.
 */
#include "FileLock.h"

#include <thread>
#include <utility>

namespace dbase {

Result<FileLock> FileLock::acquire(File& file, std::uint64_t start, std::uint64_t length,
                                   const std::string& message, std::chrono::milliseconds wait)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        auto taken = file.tryLock(start, length);
        if (!taken)
            return tl::unexpected(taken.error());
        if (*taken)
            return FileLock(file, start, length);
        const auto now = std::chrono::steady_clock::now();
        // Checked after the try, so even a wait of zero tries once.
        if (now >= deadline)
            return fail(ErrorCode::Locked, message);
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        // The pauses run 1, 2, 4, 8, 16, 32, then 50 ms.
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

FileLock::FileLock(File& file, std::uint64_t start, std::uint64_t length)
    : m_file(&file), m_start(start), m_length(length)
{
}

// The source's destructor then unlocks nothing.
FileLock::FileLock(FileLock&& other) noexcept
    : m_file(std::exchange(other.m_file, nullptr)), m_start(other.m_start), m_length(other.m_length)
{
}

FileLock& FileLock::operator=(FileLock&& other) noexcept
{
    if (this != &other) {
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
