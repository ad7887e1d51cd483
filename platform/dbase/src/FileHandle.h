#pragma once
// An owned POSIX file descriptor with full-length positional reads.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "dbase/Error.h"

namespace dbase {

class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : m_fd(fd) {}
    FileHandle(FileHandle&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    FileHandle& operator=(FileHandle&& other) noexcept
    {
        if (this != &other) {
            close();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() { close(); }

    int fd() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    void close();

    // Reads up to size bytes at offset, retrying on EINTR and short reads; returns the bytes
    // read (less than size only at the end of the file).
    Result<std::size_t> readAt(std::uint64_t offset, void* buffer, std::size_t size) const;
    // The file's current size.
    Result<std::uint64_t> size() const;

private:
    int m_fd = -1;
};

// "message: strerror(errno)" as an Io error.
Error ioError(const std::string& what, int errnum);

} // namespace dbase
