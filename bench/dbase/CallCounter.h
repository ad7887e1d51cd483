/*
 * Wraps the operating system's file system so that calls passing through it are tallied by kind
 * before being forwarded. A table opened with a CountingFileSystem gets its files from open or
 * create, each wrapped in a CountedFile that adds to the same counts array as the file system
 * itself. The file system must therefore outlive every file it handed out. The counts are plain
 * integers without a lock, so they are exact only while the calls come from one thread.
 */
#pragma once
// The operating system's file system, counting the calls the engine makes through it, by
// kind, so that a benchmark can tell how many calls a post costs and price them apart.
#include <array>
#include <cstdint>
#include <memory>

#include "file/FileSystem.h"

namespace benchcalls {

// Examine: a look at an open file (its size or identity); Name: a look-up of what a name
// names.
enum Kind : std::size_t { Read, Write, Lock, Examine, Name, Sync, kKinds };
// In the order of Kind, whose values index this array and Counts. The index benchmark also passes
// them as the kind argument of BM_Call and finds the timings again by number, so the order matters
// there too.
inline constexpr const char* kKindNames[kKinds] = {"read", "write", "lock", "examine", "name", "sync"};

using Counts = std::array<std::uint64_t, kKinds>;

class CountingFileSystem final : public dbase::FileSystem {
public:
    // Open files hold a reference to this array, so assigning {} between warm-up and measurement
    // resets it for them as well.
    Counts counts{};

    dbase::Result<std::unique_ptr<dbase::File>> open(const std::filesystem::path& path, dbase::OpenMode mode) override
    {
        // Opening, creating, removing and renaming have no kind of their own and go uncounted.
        return wrap(os().open(path, mode));
    }
    dbase::Result<std::unique_ptr<dbase::File>> create(const std::filesystem::path& path) override
    {
        return wrap(os().create(path));
    }
    dbase::Result<void> remove(const std::filesystem::path& path) override { return os().remove(path); }
    dbase::Result<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) override
    {
        return os().rename(from, to);
    }
    dbase::Result<void> syncFolder(const std::filesystem::path& folder) override
    {
        ++counts[Sync];
        return os().syncFolder(folder);
    }
    dbase::Result<dbase::FileIdentity> identityOf(const std::filesystem::path& path) override
    {
        ++counts[Name];
        return os().identityOf(path);
    }

private:
    static dbase::FileSystem& os() { return dbase::FileSystem::os(); }

    class CountedFile final : public dbase::File {
    public:
        CountedFile(std::unique_ptr<dbase::File> inner, Counts& counts)
            : m_inner(std::move(inner))
            , m_counts(counts)
        {
        }

        dbase::Result<std::size_t> readAt(std::uint64_t offset, void* buffer, std::size_t size) const override
        {
            // The method is const, but the array is reached through a reference, so it can still
            // be changed. Counting comes first, so a failed call counts too.
            ++m_counts[Read];
            return m_inner->readAt(offset, buffer, size);
        }
        dbase::Result<void> writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override
        {
            ++m_counts[Write];
            return m_inner->writeAt(offset, bytes);
        }
        dbase::Result<std::uint64_t> size() const override
        {
            ++m_counts[Examine];
            return m_inner->size();
        }
        // Not counted, like writable and adviseRandomAccess below.
        dbase::Result<void> truncate(std::uint64_t size) override { return m_inner->truncate(size); }
        dbase::Result<void> sync() override
        {
            ++m_counts[Sync];
            return m_inner->sync();
        }
        dbase::Result<bool> tryLock(std::uint64_t start, std::uint64_t length) override
        {
            ++m_counts[Lock];
            return m_inner->tryLock(start, length);
        }
        void unlock(std::uint64_t start, std::uint64_t length) override
        {
            // Taking and releasing a lock count separately, so one locked section adds 2; the
            // price of a lock call is halved to match, as BM_Call times the pair.
            ++m_counts[Lock];
            m_inner->unlock(start, length);
        }
        dbase::Result<bool> lockedElsewhere(std::uint64_t start, std::uint64_t length) const override
        {
            ++m_counts[Lock];
            return m_inner->lockedElsewhere(start, length);
        }
        dbase::Result<dbase::FileIdentity> identity() const override
        {
            ++m_counts[Examine];
            return m_inner->identity();
        }
        bool writable() const override { return m_inner->writable(); }
        void adviseRandomAccess() override { m_inner->adviseRandomAccess(); }

    private:
        std::unique_ptr<dbase::File> m_inner;
        Counts& m_counts;
    };

    dbase::Result<std::unique_ptr<dbase::File>> wrap(dbase::Result<std::unique_ptr<dbase::File>> file)
    {
        // A failed open or create passes its error on unchanged; there is no file to wrap.
        if (!file)
            return file;
        return std::unique_ptr<dbase::File>(new CountedFile(std::move(*file), counts));
    }
};

} // namespace benchcalls
