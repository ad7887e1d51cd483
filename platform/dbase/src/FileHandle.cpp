#include "FileHandle.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace dbase {

void FileHandle::close()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

Result<std::size_t> FileHandle::readAt(std::uint64_t offset, void* buffer, std::size_t size) const
{
    auto* out = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        if (offset + done > std::uint64_t(INT64_MAX))
            break;
        const ssize_t n = ::pread(m_fd, out + done, size - done, off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return tl::unexpected(ioError("Reading the file failed", errno));
        }
        if (n == 0)
            break;
        done += std::size_t(n);
    }
    return done;
}

Result<std::uint64_t> FileHandle::size() const
{
    struct stat st {};
    if (::fstat(m_fd, &st) != 0)
        return tl::unexpected(ioError("Reading the file's size failed", errno));
    return std::uint64_t(st.st_size);
}

Error ioError(const std::string& what, int errnum)
{
    Error e;
    e.code = ErrorCode::Io;
    e.message = what + ": " + std::strerror(errnum) + ".";
    return e;
}

} // namespace dbase
