#pragma once
// A write lock on a byte range of a file of the file layer, held until destroyed.
#include <chrono>
#include <cstdint>
#include <string>

#include "FileSystem.h"
#include "dbase/Error.h"

namespace dbase {

class FileLock {
public:
    static constexpr std::chrono::milliseconds defaultWait{2000};

    // Takes a write lock on [start, start + length), retrying until wait has passed; then
    // Locked with message. Never waits without bound: this runs on the window thread.
    static Result<FileLock> acquire(File& file, std::uint64_t start, std::uint64_t length,
                                    const std::string& message,
                                    std::chrono::milliseconds wait = defaultWait);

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
