#pragma once
// An open-file-description lock on a byte range. OFD locks belong to the open file, not the
// process, so two handles on one table in the same process exclude each other as two
// programs do, and closing another descriptor of the file does not drop them.
#include <chrono>
#include <cstdint>
#include <string>

#include "dbase/Error.h"

namespace dbase {

class FileLock {
public:
    static constexpr std::chrono::milliseconds defaultWait{2000};

    // Takes a write lock on [start, start + length), retrying until wait has passed; then
    // Locked with message. Never waits without bound: this runs on the window thread.
    static Result<FileLock> acquire(int fd, std::uint64_t start, std::uint64_t length,
                                    const std::string& message,
                                    std::chrono::milliseconds wait = defaultWait);

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

private:
    FileLock(int fd, std::uint64_t start, std::uint64_t length);
    void release();
    int m_fd = -1;
    std::uint64_t m_start = 0;
    std::uint64_t m_length = 0;
};

} // namespace dbase
