#pragma once
// The engine's one way to the files it reads and writes: positional reads and writes, size,
// truncate, sync and byte-range locks, and opening by name. FileSystem::os() speaks to the
// operating system; tests put a fault-injecting one in its place (OpenOptions::fileSystem),
// and another platform brings its own.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "dbase/Error.h"

namespace dbase {

// What a file is, so that a file replaced under the same name can be told from ours.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t links = 0; // 0: the file was removed from its folder
    bool operator==(const FileIdentity&) const = default;
    bool sameFileAs(const FileIdentity& other) const { return device == other.device && inode == other.inode; }
};

class File {
public:
    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    virtual ~File() = default;

    // Reads up to size bytes at offset; fewer only where the file ends.
    virtual Result<std::size_t> readAt(std::uint64_t offset, void* buffer, std::size_t size) const = 0;
    // Writes every byte or fails; a failure may leave some of the bytes written.
    virtual Result<void> writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) = 0;
    virtual Result<std::uint64_t> size() const = 0;
    virtual Result<void> truncate(std::uint64_t size) = 0;
    // Makes the data written so far durable.
    virtual Result<void> sync() = 0;
    // A write lock on [start, start + length) that excludes every other open of the file, in
    // this process as in others. True when taken, false when someone else holds it; never
    // waits.
    virtual Result<bool> tryLock(std::uint64_t start, std::uint64_t length) = 0;
    virtual void unlock(std::uint64_t start, std::uint64_t length) = 0;
    // Whether another open of the file holds a lock on some byte of [start, start + length);
    // takes nothing, and works on a file opened for reading only.
    virtual Result<bool> lockedElsewhere(std::uint64_t start, std::uint64_t length) const = 0;
    virtual Result<FileIdentity> identity() const = 0;
    // Opened for writing.
    virtual bool writable() const = 0;
    // Tells the system this open reads and writes small pieces at random places, so that it
    // neither reads ahead nor caches what this open reads in large units: a small write into
    // a large unit of the cache costs the whole unit on some systems (several times a plain
    // write on Linux's ext4 with large folios). A hint: nothing changes but speed.
    virtual void adviseRandomAccess() { }
};

// The loops of a file's readAt and writeAt over the system's own calls. read(offset, out,
// want) reads at most want bytes and gives how many (0 at the end of the file); write
// (offset, bytes) writes some of the bytes and gives how many, never 0.
template <class Read> Result<std::size_t> readFully(std::uint64_t offset, void* buffer, std::size_t size, Read read)
{
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < size && offset + done <= std::uint64_t(INT64_MAX)) {
        Result<std::size_t> n = read(offset + done, out + done, size - done);
        if (!n)
            return n;
        if (*n == 0)
            break;
        done += *n;
    }
    return done;
}

template <class Write> Result<void> writeFully(std::uint64_t offset, std::span<const std::uint8_t> bytes, Write write)
{
    for (std::size_t done = 0; done < bytes.size();) {
        Result<std::size_t> n = write(offset + done, bytes.subspan(done));
        if (!n)
            return tl::unexpected(std::move(n.error()));
        done += *n;
    }
    return {};
}

enum class OpenMode { Read, ReadWrite };

class FileSystem {
public:
    virtual ~FileSystem() = default;

    // Opens an existing regular file. NotFound when there is none; Io otherwise, with
    // Error::osError telling why (so a caller can fall back to reading).
    virtual Result<std::unique_ptr<File>> open(const std::filesystem::path& path, OpenMode mode) = 0;
    // Creates a file that must not exist yet, open for writing.
    virtual Result<std::unique_ptr<File>> create(const std::filesystem::path& path) = 0;
    virtual Result<void> remove(const std::filesystem::path& path) = 0;
    // Moves a file over another in one step (a file written aside replacing the old one).
    virtual Result<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    // Makes the folder's entries durable (after a rename or a create).
    virtual Result<void> syncFolder(const std::filesystem::path& folder) = 0;
    // The identity of the file the path names now.
    virtual Result<FileIdentity> identityOf(const std::filesystem::path& path) = 0;
    // Gives a file this program made the read and write permissions of another (the table,
    // or the file it replaces), so that in a folder several users share, the others may
    // write what one of them made: a journal they must settle, an index rebuilt in place.
    // Best effort: a system without such permissions, or a refusal, leaves the file as made.
    virtual void sharePermissions(const std::filesystem::path& model, const std::filesystem::path& made)
    {
        (void)model;
        (void)made;
    }

    // The operating system's files.
    static FileSystem& os();
};

// Whose permissions a file written aside to replace target takes: target's while it is
// there, else those of the table it belongs to.
inline std::filesystem::path permissionsModel(const std::filesystem::path& target, const std::filesystem::path& table)
{
    std::error_code ec;
    return std::filesystem::exists(target, ec) ? target : table;
}

// The file system an open uses: the given one, or the operating system's.
inline FileSystem& fileSystemOr(FileSystem* given) { return given ? *given : FileSystem::os(); }

} // namespace dbase
