#include "IndexIo.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../DurableFile.h"
#include "../FileHandle.h"

namespace dbase::mdx {

Result<std::size_t> MemoryIndexIo::readAt(std::uint64_t offset, std::span<std::uint8_t> out)
{
    if (offset >= m_bytes.size())
        return std::size_t(0);
    const std::size_t n = std::min<std::uint64_t>(out.size(), m_bytes.size() - offset);
    std::memcpy(out.data(), m_bytes.data() + offset, n);
    return n;
}

Result<void> MemoryIndexIo::writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes)
{
    // A write beyond 1 GiB is a fault of ours, never something a test needs.
    if (offset > (std::uint64_t(1) << 30) || bytes.size() > (std::size_t(1) << 30))
        return fail(ErrorCode::Io, "A write to the in-memory index lies beyond 1 GiB.");
    if (offset + bytes.size() > m_bytes.size())
        m_bytes.resize(std::size_t(offset + bytes.size()), 0);
    std::memcpy(m_bytes.data() + offset, bytes.data(), bytes.size());
    return {};
}

Result<std::unique_ptr<FileIndexIo>> FileIndexIo::open(const std::filesystem::path& path,
                                                       bool writable)
{
    const int fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT)
            return fail(ErrorCode::NotFound, "The index " + path.string() + " does not exist.");
        return tl::unexpected(ioError("Opening the index " + path.string() + " failed", errno));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(ErrorCode::Io, "The path " + path.string() + " is not a regular file.");
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return std::unique_ptr<FileIndexIo>(new FileIndexIo(fd, path));
}

Result<std::unique_ptr<FileIndexIo>> FileIndexIo::create(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return tl::unexpected(ioError("Creating the index " + path.string() + " failed", errno));
    return std::unique_ptr<FileIndexIo>(new FileIndexIo(fd, path));
}

FileIndexIo::~FileIndexIo()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

Result<std::size_t> FileIndexIo::readAt(std::uint64_t offset, std::span<std::uint8_t> out)
{
    return readUpTo(m_fd, out, offset, "the index " + m_path.filename().string());
}

Result<void> FileIndexIo::writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes)
{
    return writeFully(m_fd, bytes, offset, "the index " + m_path.filename().string());
}

Result<void> FileIndexIo::sync()
{
    return syncData(m_fd, m_durable, "the index " + m_path.filename().string());
}

Result<std::uint64_t> FileIndexIo::size()
{
    return fileSize(m_fd, "the index " + m_path.filename().string());
}

} // namespace dbase::mdx
