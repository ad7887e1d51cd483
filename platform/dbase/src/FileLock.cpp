#include "FileLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <utility>

namespace dbase {
namespace {

int setLock(int fd, short type, std::uint64_t start, std::uint64_t length)
{
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(start);
    fl.l_len = static_cast<off_t>(length);
    fl.l_pid = 0; // required by OFD locks
    return ::fcntl(fd, F_OFD_SETLK, &fl);
}

} // namespace

Result<FileLock> FileLock::acquire(int fd, std::uint64_t start, std::uint64_t length,
                                   const std::string& message, std::chrono::milliseconds wait)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (setLock(fd, F_WRLCK, start, length) == 0)
            return FileLock(fd, start, length);
        const int err = errno;
        if (err == EINTR)
            continue;
        if (err != EAGAIN && err != EACCES) {
            return fail(ErrorCode::Io, std::string("Could not lock the table file: ") +
                                           std::strerror(err) + ".");
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return fail(ErrorCode::Locked, message);
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

FileLock::FileLock(int fd, std::uint64_t start, std::uint64_t length)
    : m_fd(fd), m_start(start), m_length(length)
{
}

FileLock::FileLock(FileLock&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_start(other.m_start), m_length(other.m_length)
{
}

FileLock& FileLock::operator=(FileLock&& other) noexcept
{
    if (this != &other) {
        release();
        m_fd = std::exchange(other.m_fd, -1);
        m_start = other.m_start;
        m_length = other.m_length;
    }
    return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release()
{
    if (m_fd >= 0)
        setLock(m_fd, F_UNLCK, m_start, m_length);
    m_fd = -1;
}

} // namespace dbase
