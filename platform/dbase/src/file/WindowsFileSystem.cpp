// FileSystem::os() on Windows: handles opened for binary access that share reading, writing
// and deleting with other programs (another tool may save the table by renaming a new file
// over it, as on POSIX), reads and writes at an offset, and LockFileEx byte-range locks,
// which belong to the handle, so two opens of one table in one process exclude each other
// as two programs do. Windows locks are mandatory: they block other handles' reads of the
// bytes they cover, which is why the lock protocol keeps every lock past the data
// (LockProtocol.h). Failures carry the errno value the engine reasons with (Error::osError).
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "FileSystem.h"

namespace dbase {
namespace {

// The errno value closest to a Windows error, for the engine's decisions: ENOENT (no such
// file), EACCES / EROFS (open read-only instead), EISDIR / EINVAL (not a regular file).
int errnoOf(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_NETWORK_ACCESS_DENIED:
        return EACCES;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY:
    case ERROR_INVALID_PARAMETER:
        return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    default:
        return EIO;
    }
}

std::string displayName(const std::filesystem::path& path)
{
    const std::u8string name = path.u8string();
    return std::string(name.begin(), name.end());
}

Error osFailure(const char* verb, const std::filesystem::path& path, DWORD error)
{
    const int err = errnoOf(error);
    Error e = makeError(ErrorCode::Io, osReason(err),
                        std::string("Could not ") + verb + " " + displayName(path) + ": " + std::strerror(err) +
                            " (Windows error " + std::to_string(error) + ").",
                        {displayName(path.filename())});
    e.osError = err;
    return e;
}

OVERLAPPED at(std::uint64_t offset)
{
    OVERLAPPED o{};
    o.Offset = DWORD(offset & 0xFFFFFFFFu);
    o.OffsetHigh = DWORD(offset >> 32);
    return o;
}

// How much of want one ReadFile or WriteFile takes: at most 1 GiB.
DWORD chunk(std::size_t want) { return DWORD(std::min<std::size_t>(want, std::size_t(1) << 30)); }

// What a file is: its volume, its number on that volume, and its links; 0 links while it is
// marked for deletion, which on Windows keeps the name until the last handle closes.
Result<FileIdentity> identityOfHandle(HANDLE h, const std::filesystem::path& path)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info))
        return tl::unexpected(osFailure("examine", path, ::GetLastError()));
    FileIdentity id;
    id.device = info.dwVolumeSerialNumber;
    id.inode = (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    id.links = info.nNumberOfLinks;
    FILE_STANDARD_INFO standard{};
    if (::GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard) && standard.DeletePending)
        id.links = 0;
    return id;
}

class WindowsFile final : public File {
public:
    WindowsFile(HANDLE h, std::filesystem::path path, bool writable)
        : m_handle(h)
        , m_path(std::move(path))
        , m_writable(writable)
    {
    }
    ~WindowsFile() override { ::CloseHandle(m_handle); }

    Result<std::size_t> readAt(std::uint64_t offset, void* buffer, std::size_t size) const override
    {
        return readFully(offset, buffer, size,
                         [this](std::uint64_t from, std::uint8_t* out, std::size_t want) -> Result<std::size_t> {
                             OVERLAPPED o = at(from);
                             DWORD got = 0;
                             if (::ReadFile(m_handle, out, chunk(want), &got, &o))
                                 return std::size_t(got);
                             const DWORD error = ::GetLastError();
                             if (error == ERROR_HANDLE_EOF)
                                 return std::size_t(0);
                             return tl::unexpected(osFailure("read", m_path, error));
                         });
    }

    Result<void> writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override
    {
        return writeFully(offset, bytes,
                          [this](std::uint64_t from, std::span<const std::uint8_t> rest) -> Result<std::size_t> {
                              OVERLAPPED o = at(from);
                              DWORD put = 0;
                              if (!::WriteFile(m_handle, rest.data(), chunk(rest.size()), &put, &o))
                                  return tl::unexpected(osFailure("write", m_path, ::GetLastError()));
                              if (put == 0)
                                  return tl::unexpected(osFailure("write", m_path, ERROR_WRITE_FAULT));
                              return std::size_t(put);
                          });
    }

    Result<std::uint64_t> size() const override
    {
        LARGE_INTEGER size{};
        if (!::GetFileSizeEx(m_handle, &size))
            return tl::unexpected(osFailure("examine", m_path, ::GetLastError()));
        return std::uint64_t(size.QuadPart);
    }

    // Sets the end directly rather than through the file pointer (SetFilePointerEx then
    // SetEndOfFile): reads at an offset move that pointer too, and one on another thread in
    // between would cut the file at the wrong place.
    Result<void> truncate(std::uint64_t size) override
    {
        FILE_END_OF_FILE_INFO end{};
        end.EndOfFile.QuadPart = LONGLONG(size);
        if (!::SetFileInformationByHandle(m_handle, FileEndOfFileInfo, &end, sizeof end))
            return tl::unexpected(osFailure("shorten", m_path, ::GetLastError()));
        return {};
    }

    Result<void> sync() override
    {
        if (!::FlushFileBuffers(m_handle))
            return tl::unexpected(osFailure("flush", m_path, ::GetLastError()));
        return {};
    }

    Result<bool> tryLock(std::uint64_t start, std::uint64_t length) override
    {
        OVERLAPPED o = at(start);
        if (::LockFileEx(m_handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, DWORD(length & 0xFFFFFFFFu),
                         DWORD(length >> 32), &o))
            return true;
        const DWORD error = ::GetLastError();
        if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING)
            return false;
        return tl::unexpected(osFailure("lock", m_path, error));
    }

    void unlock(std::uint64_t start, std::uint64_t length) override
    {
        OVERLAPPED o = at(start);
        ::UnlockFileEx(m_handle, 0, DWORD(length & 0xFFFFFFFFu), DWORD(length >> 32), &o);
    }

    // A shared lock is refused where another handle holds an exclusive one (the engine takes
    // no other kind); taken, it is given back at once.
    Result<bool> lockedElsewhere(std::uint64_t start, std::uint64_t length) const override
    {
        OVERLAPPED o = at(start);
        if (::LockFileEx(m_handle, LOCKFILE_FAIL_IMMEDIATELY, 0, DWORD(length & 0xFFFFFFFFu), DWORD(length >> 32),
                         &o)) {
            OVERLAPPED u = at(start);
            ::UnlockFileEx(m_handle, 0, DWORD(length & 0xFFFFFFFFu), DWORD(length >> 32), &u);
            return false;
        }
        const DWORD error = ::GetLastError();
        if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING)
            return true;
        return tl::unexpected(osFailure("look at the locks of", m_path, error));
    }

    Result<FileIdentity> identity() const override { return identityOfHandle(m_handle, m_path); }

    bool writable() const override { return m_writable; }

private:
    HANDLE m_handle;
    std::filesystem::path m_path;
    bool m_writable;
};

Error notRegular(const std::filesystem::path& path, bool directory)
{
    Error e = makeError(ErrorCode::Io, ReasonId::OsNotAFile,
                        "The path " + displayName(path) + " is not a regular file.", {displayName(path.filename())});
    e.osError = directory ? EISDIR : EINVAL;
    return e;
}

bool isDirectory(const std::filesystem::path& path)
{
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A regular file on disk only: not a directory, a pipe, a console or a device name.
Result<std::unique_ptr<File>> adopt(HANDLE h, const std::filesystem::path& path, bool writable)
{
    BY_HANDLE_FILE_INFORMATION info{};
    const bool disk = ::GetFileType(h) == FILE_TYPE_DISK;
    if (!disk || !::GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        const bool directory = disk && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        ::CloseHandle(h);
        return tl::unexpected(notRegular(path, directory));
    }
    return std::unique_ptr<File>(new WindowsFile(h, path, writable));
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

class WindowsFileSystem final : public FileSystem {
public:
    Result<std::unique_ptr<File>> open(const std::filesystem::path& path, OpenMode mode) override
    {
        const bool write = mode == OpenMode::ReadWrite;
        HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | (write ? GENERIC_WRITE : 0), kShareAll, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD error = ::GetLastError();
            // A folder cannot be opened as a file at all: say what it is, as POSIX does.
            if (error == ERROR_ACCESS_DENIED && isDirectory(path))
                return tl::unexpected(notRegular(path, true));
            if (errnoOf(error) == ENOENT) {
                Error e =
                    makeError(ErrorCode::NotFound, ReasonId::OsNotFound,
                              "The file " + displayName(path) + " does not exist.", {displayName(path.filename())});
                e.osError = ENOENT;
                return tl::unexpected(std::move(e));
            }
            return tl::unexpected(osFailure("open", path, error));
        }
        return adopt(h, path, write);
    }

    Result<std::unique_ptr<File>> create(const std::filesystem::path& path) override
    {
        HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return tl::unexpected(osFailure("create", path, ::GetLastError()));
        return adopt(h, path, true);
    }

    Result<void> remove(const std::filesystem::path& path) override
    {
        if (!::DeleteFileW(path.c_str())) {
            const DWORD error = ::GetLastError();
            if (errnoOf(error) != ENOENT)
                return tl::unexpected(osFailure("remove", path, error));
        }
        return {};
    }

    Result<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) override
    {
        // Write-through: the move is on disk when the call returns, which is what a flush of
        // the folder gives on POSIX.
        if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return tl::unexpected(osFailure("move", from, ::GetLastError()));
        return {};
    }

    // Windows has no flush of a folder's entries; the moves above are written through.
    Result<void> syncFolder(const std::filesystem::path&) override { return {}; }

    Result<FileIdentity> identityOf(const std::filesystem::path& path) override
    {
        // No access asked for: only the file's information is read, whatever else holds it.
        HANDLE h = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            Error e = osFailure("examine", path, ::GetLastError());
            if (e.osError == ENOENT)
                e.code = ErrorCode::NotFound;
            return tl::unexpected(std::move(e));
        }
        auto id = identityOfHandle(h, path);
        ::CloseHandle(h);
        return id;
    }
};

} // namespace

FileSystem& FileSystem::os()
{
    static WindowsFileSystem system;
    return system;
}

} // namespace dbase
