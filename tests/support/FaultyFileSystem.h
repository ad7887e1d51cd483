#pragma once
// A file system for tests that does what the operating system's does, except where a plan
// says otherwise: the Nth write (counted over every file opened through it, from 1) fails
// before writing, or writes only its first bytes and then fails, or every write after the Nth
// is silently dropped (what survives a power cut that came after write N), truncate or sync
// (of every file, or of one) can fail, and so can reads of a file's far part. Its files are the real files underneath,
// so a test can reopen them with the operating system's file system and see what a crash at
// that point would have left.
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "file/FileSystem.h"
#include "dbase/Reason.h"

namespace hv::test {

struct FaultPlan {
    std::optional<std::uint64_t> failWrite; // this write fails (ENOSPC by default)
    std::size_t writePartially = 0;         // ... after writing this many of its bytes
    int writeError = ENOSPC;
    std::optional<std::uint64_t> dropAfter; // writes after this one report success, write nothing
    bool failTruncate = false;
    bool failSync = false;
    std::string failSyncOf; // with failSync: only the syncs of the file of this name
    int failCreate = 0;     // creating a file fails with this errno (0: never)
    bool skipSyncs = false; // syncs of files and folders do nothing (tests that open
                            // thousands of tables and never lose power)

    std::uint64_t writes = 0; // writes seen so far
    // Called before every write with its number, the file and the range (for tests that
    // watch the order of writes).
    std::function<void(std::uint64_t, const std::filesystem::path&, std::uint64_t, std::size_t)> onWrite;
    // Reads that reach a byte at or past this offset of any file fail with EIO (a disk that
    // cannot read the far part of a file). Reads may come from several threads: change it
    // only while no other thread reads.
    std::optional<std::uint64_t> failReadsFrom;
    // Called before every read with the file and the range, from the thread that reads.
    std::function<void(const std::filesystem::path&, std::uint64_t, std::size_t)> onRead;
};

class FaultyFileSystem final : public dbase::FileSystem {
public:
    FaultPlan plan;

    dbase::Result<std::unique_ptr<dbase::File>> open(const std::filesystem::path& path, dbase::OpenMode mode) override
    {
        return wrap(dbase::FileSystem::os().open(path, mode), path);
    }
    dbase::Result<std::unique_ptr<dbase::File>> create(const std::filesystem::path& path) override
    {
        if (plan.failCreate)
            return failure("create", path, plan.failCreate);
        return wrap(dbase::FileSystem::os().create(path), path);
    }
    // Once writes are dropped, removing and moving files are too: nothing after write N
    // reaches the disk.
    dbase::Result<void> remove(const std::filesystem::path& path) override
    {
        if (dropping())
            return {};
        return dbase::FileSystem::os().remove(path);
    }
    dbase::Result<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) override
    {
        if (dropping())
            return {};
        return dbase::FileSystem::os().rename(from, to);
    }
    dbase::Result<void> syncFolder(const std::filesystem::path& folder) override
    {
        if (plan.skipSyncs)
            return {};
        return dbase::FileSystem::os().syncFolder(folder);
    }
    dbase::Result<dbase::FileIdentity> identityOf(const std::filesystem::path& path) override
    {
        return dbase::FileSystem::os().identityOf(path);
    }

private:
    bool dropping() const { return plan.dropAfter && plan.writes >= *plan.dropAfter; }

    static tl::unexpected<dbase::Error> failure(const char* verb, const std::filesystem::path& path, int err)
    {
        dbase::Error e;
        e.code = dbase::ErrorCode::Io;
        e.message = std::string("Could not ") + verb + " " + path.string() + ": " + std::strerror(err) + ".";
        e.id = dbase::osReason(err);
        e.details = {path.filename().string()};
        e.osError = err;
        return tl::unexpected(std::move(e));
    }

    class FaultyFile final : public dbase::File {
    public:
        FaultyFile(std::unique_ptr<dbase::File> inner, FaultPlan& plan, std::filesystem::path path)
            : m_inner(std::move(inner))
            , m_plan(plan)
            , m_path(std::move(path))
        {
        }

        dbase::Result<std::size_t> readAt(std::uint64_t offset, void* buffer, std::size_t size) const override
        {
            if (m_plan.onRead)
                m_plan.onRead(m_path, offset, size);
            if (m_plan.failReadsFrom && size > 0 && offset + size > *m_plan.failReadsFrom)
                return failure("read", m_path, EIO);
            return m_inner->readAt(offset, buffer, size);
        }
        dbase::Result<void> writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override
        {
            const std::uint64_t n = ++m_plan.writes;
            if (m_plan.onWrite)
                m_plan.onWrite(n, m_path, offset, bytes.size());
            if (m_plan.dropAfter && n > *m_plan.dropAfter)
                return {};
            if (m_plan.failWrite && n == *m_plan.failWrite) {
                const std::size_t part = std::min(m_plan.writePartially, bytes.size());
                if (part > 0)
                    (void)m_inner->writeAt(offset, bytes.first(part));
                return failure("write", m_path, m_plan.writeError);
            }
            return m_inner->writeAt(offset, bytes);
        }
        dbase::Result<std::uint64_t> size() const override { return m_inner->size(); }
        dbase::Result<void> truncate(std::uint64_t size) override
        {
            if (m_plan.failTruncate)
                return failure("shorten", m_path, EIO);
            if (m_plan.dropAfter && m_plan.writes >= *m_plan.dropAfter)
                return {};
            return m_inner->truncate(size);
        }
        dbase::Result<void> sync() override
        {
            if (m_plan.failSync && (m_plan.failSyncOf.empty() || m_path.filename() == m_plan.failSyncOf))
                return failure("flush", m_path, EIO);
            if (m_plan.skipSyncs)
                return {};
            return m_inner->sync();
        }
        dbase::Result<bool> tryLock(std::uint64_t start, std::uint64_t length) override
        {
            return m_inner->tryLock(start, length);
        }
        void unlock(std::uint64_t start, std::uint64_t length) override { m_inner->unlock(start, length); }
        dbase::Result<bool> lockedElsewhere(std::uint64_t start, std::uint64_t length) const override
        {
            return m_inner->lockedElsewhere(start, length);
        }
        dbase::Result<dbase::FileIdentity> identity() const override { return m_inner->identity(); }
        bool writable() const override { return m_inner->writable(); }
        void adviseRandomAccess() override { m_inner->adviseRandomAccess(); }

    private:
        std::unique_ptr<dbase::File> m_inner;
        FaultPlan& m_plan;
        std::filesystem::path m_path;
    };

    dbase::Result<std::unique_ptr<dbase::File>> wrap(dbase::Result<std::unique_ptr<dbase::File>> file,
                                                     const std::filesystem::path& path)
    {
        if (!file)
            return file;
        return std::unique_ptr<dbase::File>(new FaultyFile(std::move(*file), plan, path));
    }
};

} // namespace hv::test
