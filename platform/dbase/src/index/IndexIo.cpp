/*
 * Carries positional reads and writes of an index either to a byte vector or, through a
 * FileHandle, to a file on disk. A FileIndexIo comes from open or create, and each hands back an
 * object that owns its handle. The in-memory variant grows as it is written and gives short reads
 * at its end.
 */
#include "IndexIo.h"
#include "dbase/Narrow.h"
#include "dbase/Try.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace dbase::mdx {

Result<std::size_t> MemoryIndexIo::readAt(std::uint64_t offset, std::span<std::uint8_t> out)
{
    // Stopping at or past the end also keeps the subtraction below from wrapping around.
    if (offset >= m_bytes.size())
        return std::size_t(0);
    // The last read may come back short: with 1500 bytes held, 1024 asked for at offset 1024 yield
    // 476.
    const auto n = narrow<std::size_t>(std::min<std::uint64_t>(out.size(), m_bytes.size() - offset));
    std::memcpy(out.data(), m_bytes.data() + offset, n);
    return n;
}

Result<void> MemoryIndexIo::writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes)
{
    // A write beyond 1 GiB is a fault of ours, never something a test needs.
    if (offset > (std::uint64_t(1) << 30) || bytes.size() > (std::size_t(1) << 30))
        return fail(ErrorCode::Io, ReasonId::IndexFull, "A write to the in-memory index lies beyond 1 GiB.",
                    {"(memory)"});
    // Growing fills any gap between the old end and offset with zeros; a write inside the present
    // size leaves the size alone.
    if (offset + bytes.size() > m_bytes.size())
        m_bytes.resize(std::size_t(offset + bytes.size()), 0);
    std::memcpy(m_bytes.data() + offset, bytes.data(), bytes.size());
    return {};
}

Result<std::unique_ptr<FileIndexIo>> FileIndexIo::open(const std::filesystem::path& path, bool writable, FileSystem& fs)
{
    auto file = fs.open(path, writable ? OpenMode::ReadWrite : OpenMode::Read);
    if (!file) {
        // Only a missing file gets its own message; other failures go up as the file layer gave
        // them.
        if (file.error().code == ErrorCode::NotFound)
            return fail(ErrorCode::NotFound, ReasonId::OsNotFound, "The index " + path.string() + " does not exist.",
                        {path.filename().string()});
        return tl::unexpected(file.error());
    }
    FileHandle handle(std::move(*file));
    // A writer reads and writes single blocks all over the file.
    if (writable)
        handle.adviseRandomAccess();
    return std::unique_ptr<FileIndexIo>(new FileIndexIo(std::move(handle), path));
}

Result<std::unique_ptr<FileIndexIo>> FileIndexIo::create(const std::filesystem::path& path, FileSystem& fs)
{
    // The old file goes first, and if that fails nothing is created.
    HV_TRY_VOID(fs.remove(path));
    HV_TRY(file, fs.create(path));
    return std::unique_ptr<FileIndexIo>(new FileIndexIo(FileHandle(std::move(file)), path));
}

Result<std::size_t> FileIndexIo::readAt(std::uint64_t offset, std::span<std::uint8_t> out)
{
    return m_file.readAt(offset, out.data(), out.size());
}

Result<void> FileIndexIo::writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes)
{
    return m_file.writeAt(offset, bytes);
}

Result<void> FileIndexIo::sync() { return m_file.sync(m_durable); }

Result<std::uint64_t> FileIndexIo::size() { return m_file.size(); }

} // namespace dbase::mdx
