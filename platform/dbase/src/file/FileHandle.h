#pragma once
// An open file of the engine's file layer (FileSystem.h), owned; empty when no file is open.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "FileSystem.h"
#include "dbase/Error.h"
#include "dbase/Try.h"

namespace dbase {

class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(std::unique_ptr<File> file)
        : m_file(std::move(file))
    {
    }

    bool valid() const { return m_file != nullptr; }
    void close() { m_file.reset(); }
    File& file() const { return *m_file; }

    Result<std::size_t> readAt(std::uint64_t offset, void* buffer, std::size_t size) const
    {
        return m_file->readAt(offset, buffer, size);
    }
    Result<void> writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) const
    {
        return m_file->writeAt(offset, bytes);
    }
    Result<std::uint64_t> size() const { return m_file->size(); }
    Result<void> truncate(std::uint64_t size) const { return m_file->truncate(size); }
    // Skipped when durable is false (benchmarks and tests that measure the rest).
    Result<void> sync(bool durable) const { return durable ? m_file->sync() : Result<void>{}; }
    Result<FileIdentity> identity() const { return m_file->identity(); }
    // The identity as first looked at, kept: an open file keeps its device and inode (its
    // link count may change).
    Result<FileIdentity> openedAs() const
    {
        if (!m_opened) {
            HV_TRY(id, identity());
            m_opened = id;
        }
        return *m_opened;
    }
    bool writable() const { return m_file && m_file->writable(); }
    void adviseRandomAccess() const { m_file->adviseRandomAccess(); }

private:
    std::unique_ptr<File> m_file;
    mutable std::optional<FileIdentity> m_opened;
};

// "message: strerror(errno)" as an Io error, its reason the one of errnum (osReason) naming
// the file.
Error ioError(const std::string& what, int errnum, const std::string& fileName);

} // namespace dbase
