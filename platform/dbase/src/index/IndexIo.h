#pragma once
// The bytes of an index file: positional reads and writes, and the barrier that orders them.
// The index code reaches its file only through this, so the table's file layer (locks,
// durability) can stand behind it, and tests and the fuzzer can keep the file in memory.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "file/FileHandle.h"
#include "write/StagedFile.h"
#include "dbase/Error.h"

namespace dbase::mdx {

class IndexIo {
public:
    virtual ~IndexIo() = default;
    // Reads up to out.size() bytes at offset; returns how many the file held there.
    virtual Result<std::size_t> readAt(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
    virtual Result<void> writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) = 0;
    // Everything written before the call is durable before anything written after it.
    virtual Result<void> sync() = 0;
    virtual Result<std::uint64_t> size() = 0;
    // Names the file in errors.
    virtual const std::filesystem::path& path() const = 0;
};

// An index file held in memory (tests, the fuzzer, files built before they are written).
class MemoryIndexIo final : public IndexIo {
public:
    explicit MemoryIndexIo(std::vector<std::uint8_t> bytes = {}, std::filesystem::path name = "memory.mdx")
        : m_bytes(std::move(bytes))
        , m_path(std::move(name))
    {
    }

    Result<std::size_t> readAt(std::uint64_t offset, std::span<std::uint8_t> out) override;
    Result<void> writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
    Result<void> sync() override
    {
        ++m_syncs;
        return {};
    }
    Result<std::uint64_t> size() override { return m_bytes.size(); }
    const std::filesystem::path& path() const override { return m_path; }

    const std::vector<std::uint8_t>& bytes() const { return m_bytes; }
    std::vector<std::uint8_t>& bytes() { return m_bytes; }
    int syncs() const { return m_syncs; }

private:
    std::vector<std::uint8_t> m_bytes;
    std::filesystem::path m_path;
    int m_syncs = 0;
};

// An index file of the file layer (FileSystem.h).
class FileIndexIo final : public IndexIo {
public:
    static Result<std::unique_ptr<FileIndexIo>> open(const std::filesystem::path& path, bool writable,
                                                     FileSystem& fs = FileSystem::os());
    // A new file (an existing one is replaced), opened for writing.
    static Result<std::unique_ptr<FileIndexIo>> create(const std::filesystem::path& path,
                                                       FileSystem& fs = FileSystem::os());
    ~FileIndexIo() override = default;
    FileIndexIo(const FileIndexIo&) = delete;
    FileIndexIo& operator=(const FileIndexIo&) = delete;

    Result<std::size_t> readAt(std::uint64_t offset, std::span<std::uint8_t> out) override;
    Result<void> writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
    Result<void> sync() override;
    Result<std::uint64_t> size() override;
    const std::filesystem::path& path() const override { return m_path; }

    // Skips the fdatasync of sync() (tests and benchmarks that measure the rest).
    void setDurable(bool durable) { m_durable = durable; }
    // What the open file is (to tell whether its name still names it).
    Result<FileIdentity> identity() const { return m_file.identity(); }
    File& file() const { return m_file.file(); }

private:
    FileIndexIo(FileHandle file, std::filesystem::path path)
        : m_file(std::move(file))
        , m_path(std::move(path))
    {
    }
    FileHandle m_file;
    std::filesystem::path m_path;
    bool m_durable = true;
};

// An index file whose writes are held back for the journal (StagedFile.h): reads see them,
// and sync() has nothing to order, since the journal makes the writes of one post durable
// together or puts them all back.
class StagedIndexIo final : public IndexIo {
public:
    StagedIndexIo(FileIndexIo& base, JournalRole role)
        : m_base(base)
        , m_staged(base.file(), base.path().filename().string(), role)
    {
    }

    Result<std::size_t> readAt(std::uint64_t offset, std::span<std::uint8_t> out) override
    {
        return m_staged.readAt(offset, out.data(), out.size());
    }
    Result<void> writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override
    {
        m_staged.write(offset, bytes);
        return {};
    }
    Result<void> sync() override { return {}; }
    Result<std::uint64_t> size() override { return m_staged.size(); }
    const std::filesystem::path& path() const override { return m_base.path(); }

    StagedFile& staged() { return m_staged; }

private:
    FileIndexIo& m_base;
    StagedFile m_staged;
};

} // namespace dbase::mdx
