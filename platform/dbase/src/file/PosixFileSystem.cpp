// FileSystem::os() on POSIX: pread/pwrite, fdatasync, and open-file-description locks, which
// belong to the open file rather than the process, so two opens of one table in one process
// exclude each other as two programs do, and closing another descriptor does not drop them.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <sys/sysmacros.h>
#endif
#include <unistd.h>

#include "FileSystem.h"

namespace dbase {
namespace {

Error osFailure(const char* verb, const std::filesystem::path& path, int err)
{
    Error e = makeError(ErrorCode::Io, osReason(err),
                        std::string("Could not ") + verb + " " + path.string() + ": " + std::strerror(err) + ".",
                        {path.filename().string()});
    e.osError = err;
    return e;
}

struct Examined {
    FileIdentity identity;
    std::uint64_t size = 0;
};

int examineByStat(int fd, const std::filesystem::path& path, Examined& out)
{
    struct stat st { };
    const int rc = fd >= 0 ? ::fstat(fd, &st) : ::stat(path.c_str(), &st);
    if (rc != 0)
        return rc;
    out.identity = {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), std::uint64_t(st.st_nlink)};
    out.size = std::uint64_t(st.st_size);
    return 0;
}

// What a post asks of its files before every write: identity and size, never the times. On
// Linux a look at a file's change time makes the next write to it store a fresh fine-grained
// time, journalling the inode once more; statx with only the fields needed leaves them alone.
// Where statx is refused (an old kernel, a sandbox's filter), stat serves from then on.
// fd < 0: the file the path names.
int examine(int fd, const std::filesystem::path& path, Examined& out)
{
#if defined(__linux__) && defined(STATX_INO)
    static std::atomic<bool> refused{false};
    if (!refused.load(std::memory_order_relaxed)) {
        constexpr unsigned kWanted = STATX_INO | STATX_NLINK | STATX_SIZE;
        struct statx sx { };
        const int rc =
            fd >= 0 ? ::statx(fd, "", AT_EMPTY_PATH, kWanted, &sx) : ::statx(AT_FDCWD, path.c_str(), 0, kWanted, &sx);
        if (rc == 0) {
            out.identity = {std::uint64_t(makedev(sx.stx_dev_major, sx.stx_dev_minor)), std::uint64_t(sx.stx_ino),
                            std::uint64_t(sx.stx_nlink)};
            out.size = std::uint64_t(sx.stx_size);
            return 0;
        }
        if (errno != ENOSYS && errno != EPERM)
            return rc;
        refused.store(true, std::memory_order_relaxed);
    }
#endif
    return examineByStat(fd, path, out);
}

class PosixFile final : public File {
public:
    PosixFile(int fd, std::filesystem::path path, bool writable)
        : m_fd(fd)
        , m_path(std::move(path))
        , m_writable(writable)
    {
    }
    ~PosixFile() override { ::close(m_fd); }

    Result<std::size_t> readAt(std::uint64_t offset, void* buffer, std::size_t size) const override
    {
        return readFully(offset, buffer, size,
                         [this](std::uint64_t at, std::uint8_t* out, std::size_t want) -> Result<std::size_t> {
                             for (;;) {
                                 const ssize_t n = ::pread(m_fd, out, want, off_t(at));
                                 if (n >= 0)
                                     return std::size_t(n);
                                 if (errno != EINTR)
                                     return tl::unexpected(osFailure("read", m_path, errno));
                             }
                         });
    }

    Result<void> writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override
    {
        return writeFully(offset, bytes,
                          [this](std::uint64_t at, std::span<const std::uint8_t> rest) -> Result<std::size_t> {
                              for (;;) {
                                  const ssize_t n = ::pwrite(m_fd, rest.data(), rest.size(), off_t(at));
                                  if (n > 0)
                                      return std::size_t(n);
                                  if (n == 0)
                                      return tl::unexpected(osFailure("write", m_path, EIO));
                                  if (errno != EINTR)
                                      return tl::unexpected(osFailure("write", m_path, errno));
                              }
                          });
    }

    Result<std::uint64_t> size() const override
    {
        Examined e;
        if (examine(m_fd, m_path, e) != 0)
            return tl::unexpected(osFailure("examine", m_path, errno));
        return e.size;
    }

    Result<void> truncate(std::uint64_t size) override
    {
        while (::ftruncate(m_fd, off_t(size)) != 0) {
            if (errno != EINTR)
                return tl::unexpected(osFailure("shorten", m_path, errno));
        }
        return {};
    }

    Result<void> sync() override
    {
        while (::fdatasync(m_fd) != 0) {
            if (errno != EINTR)
                return tl::unexpected(osFailure("flush", m_path, errno));
        }
        return {};
    }

    Result<bool> tryLock(std::uint64_t start, std::uint64_t length) override
    {
        for (;;) {
            if (setLock(F_WRLCK, start, length) == 0)
                return true;
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EACCES)
                return false;
            return tl::unexpected(osFailure("lock", m_path, errno));
        }
    }

    void unlock(std::uint64_t start, std::uint64_t length) override { setLock(F_UNLCK, start, length); }

    Result<bool> lockedElsewhere(std::uint64_t start, std::uint64_t length) const override
    {
        // A write lock asked about conflicts with any lock another open holds, and the
        // question needs no write access.
        struct flock fl { };
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = off_t(start);
        fl.l_len = off_t(length);
        fl.l_pid = 0;
        while (::fcntl(m_fd, F_OFD_GETLK, &fl) != 0) {
            if (errno != EINTR)
                return tl::unexpected(osFailure("look at the locks of", m_path, errno));
        }
        return fl.l_type != F_UNLCK;
    }

    Result<FileIdentity> identity() const override
    {
        Examined e;
        if (examine(m_fd, m_path, e) != 0)
            return tl::unexpected(osFailure("examine", m_path, errno));
        return e.identity;
    }

    bool writable() const override { return m_writable; }
    void adviseRandomAccess() override
    {
#if defined(POSIX_FADV_RANDOM)
        (void)::posix_fadvise(m_fd, 0, 0, POSIX_FADV_RANDOM);
#endif
    }

private:
    int setLock(short type, std::uint64_t start, std::uint64_t length)
    {
        struct flock fl { };
        fl.l_type = type;
        fl.l_whence = SEEK_SET;
        fl.l_start = off_t(start);
        fl.l_len = off_t(length);
        fl.l_pid = 0; // required by OFD locks
        return ::fcntl(m_fd, F_OFD_SETLK, &fl);
    }

    int m_fd;
    std::filesystem::path m_path;
    bool m_writable;
};

// A regular file only: O_NONBLOCK so that a FIFO under the table's name cannot block the
// open, cleared again once the file is known to be regular.
Result<std::unique_ptr<File>> adopt(int fd, const std::filesystem::path& path, bool writable)
{
    struct stat st { };
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return tl::unexpected(osFailure("examine", path, err));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        Error e = makeError(ErrorCode::Io, ReasonId::OsNotAFile,
                            "The path " + path.string() + " is not a regular file.", {path.filename().string()});
        e.osError = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return tl::unexpected(std::move(e));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return std::unique_ptr<File>(new PosixFile(fd, path, writable));
}

class PosixFileSystem final : public FileSystem {
public:
    Result<std::unique_ptr<File>> open(const std::filesystem::path& path, OpenMode mode) override
    {
        const bool write = mode == OpenMode::ReadWrite;
        const int flags = (write ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK;
        int fd = -1;
#if defined(O_NOATIME)
        // Reads leave the access time alone, where the system lets us (the file's owner):
        // after each write of ours the next read would otherwise store a new one.
        fd = ::open(path.c_str(), flags | O_NOATIME);
        if (fd < 0 && errno == EPERM)
#endif
            fd = ::open(path.c_str(), flags);
        if (fd < 0) {
            const int err = errno;
            if (err == ENOENT) {
                Error e = makeError(ErrorCode::NotFound, ReasonId::OsNotFound,
                                    "The file " + path.string() + " does not exist.", {path.filename().string()});
                e.osError = err;
                return tl::unexpected(std::move(e));
            }
            return tl::unexpected(osFailure("open", path, err));
        }
        return adopt(fd, path, write);
    }

    Result<std::unique_ptr<File>> create(const std::filesystem::path& path) override
    {
        int flags = O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC;
#if defined(O_NOATIME)
        flags |= O_NOATIME; // ours, so always allowed
#endif
        // Read and write for all, less what the user's umask takes away, as any new file.
        const int fd = ::open(path.c_str(), flags, 0666);
        if (fd < 0)
            return tl::unexpected(osFailure("create", path, errno));
        return adopt(fd, path, true);
    }

    void sharePermissions(const std::filesystem::path& model, const std::filesystem::path& made) override
    {
        struct stat st { };
        if (::stat(model.c_str(), &st) == 0)
            (void)::chmod(made.c_str(), st.st_mode & 0666);
    }

    Result<void> remove(const std::filesystem::path& path) override
    {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            return tl::unexpected(osFailure("remove", path, errno));
        return {};
    }

    Result<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) override
    {
        if (::rename(from.c_str(), to.c_str()) != 0)
            return tl::unexpected(osFailure("move", from, errno));
        return {};
    }

    Result<void> syncFolder(const std::filesystem::path& folder) override
    {
        const auto name = folder.empty() ? std::filesystem::path(".") : folder;
        const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return tl::unexpected(osFailure("open the folder", name, errno));
        const int rc = ::fsync(fd);
        const int err = errno;
        ::close(fd);
        if (rc != 0)
            return tl::unexpected(osFailure("flush the folder", name, err));
        return {};
    }

    Result<FileIdentity> identityOf(const std::filesystem::path& path) override
    {
        Examined found;
        if (examine(-1, path, found) != 0) {
            Error e = osFailure("examine", path, errno);
            if (e.osError == ENOENT)
                e.code = ErrorCode::NotFound;
            return tl::unexpected(std::move(e));
        }
        return found.identity;
    }
};

} // namespace

FileSystem& FileSystem::os()
{
    static PosixFileSystem system;
    return system;
}

} // namespace dbase
