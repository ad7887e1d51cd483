/*
 * Moves whole byte ranges through an open descriptor, flushes its data and asks its size. Reads
 * and writes name their offset, so the descriptor's own position is neither used nor moved. The
 * descriptor stays the caller's: nothing here opens or closes it. Written bytes are sure to be
 * durable only after a successful syncData with durable set.
 */
#include "DurableFile.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace dbase {
namespace {

// err is handed over as a value, because building the message may itself change errno.
tl::unexpected<Error> ioError(const char* verb, const std::string& what, int err)
{
    return fail(ErrorCode::Io, std::string("Could not ") + verb + " " + what + ": " +
                                   std::strerror(err) + ".");
}

} // namespace

Result<void> writeFully(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset,
                        const std::string& what)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                                   static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return ioError("write", what, errno);
        }
        // A write that makes no progress sets no errno; without this exit the loop would never
        // end.
        if (n == 0)
            return ioError("write", what, EIO);
        done += static_cast<std::size_t>(n);
    }
    return {};
}

Result<std::size_t> readUpTo(int fd, std::span<std::uint8_t> bytes, std::uint64_t offset,
                             const std::string& what)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done,
                                  static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return ioError("read", what, errno);
        }
        // End of the file: not an error, the caller sees it from a count below bytes.size().
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

Result<void> syncData(int fd, bool durable, const std::string& what)
{
    if (!durable)
        return {};
    while (::fdatasync(fd) != 0) {
        if (errno != EINTR)
            return ioError("flush", what, errno);
    }
    return {};
}

Result<std::uint64_t> fileSize(int fd, const std::string& what)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return ioError("examine", what, errno);
    return static_cast<std::uint64_t>(st.st_size);
}

} // namespace dbase
