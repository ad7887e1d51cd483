#pragma once
// A small cache of file blocks in front of pread. The grid asks for the same few rows many
// times a second; a block read once serves them all. Blocks go stale after a short time so
// that bytes another program wrote show up without a reload.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FileHandle.h"

namespace dbase {

// The time blocks age by: steady_clock's, unless a test has installed a clock it moves by
// hand (ScopedCacheClock). One for the whole process, since every cache ages alike.
class CacheClock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~CacheClock() = default;
    virtual time_point now() const = 0;
};

// Installs a clock for every block cache for the lifetime of this object, then puts the
// previous one back: a test moves it past kFreshness instead of sleeping.
class ScopedCacheClock {
public:
    explicit ScopedCacheClock(const CacheClock& clock);
    ~ScopedCacheClock();
    ScopedCacheClock(const ScopedCacheClock&) = delete;
    ScopedCacheClock& operator=(const ScopedCacheClock&) = delete;

private:
    const CacheClock* m_previous;
};

class BlockCache {
public:
    // A screenful of rows fits in a few blocks; a miss costs one page-sized pread.
    static constexpr std::size_t kBlockSize = 4 * 1024;
    static constexpr std::size_t kBlocks = 64;

    // Copies size bytes at offset into out; fewer when the file ends before (the count is
    // returned).
    Result<std::size_t> read(const FileHandle& file, std::uint64_t offset, void* out, std::size_t size);
    // Forget every block (after our own writes, or to see another program's at once).
    void invalidate();
    // How long a block is trusted before it is read again.
    static constexpr std::chrono::milliseconds kFreshness{200};

private:
    struct Block {
        std::uint64_t index = 0;
        std::size_t filled = 0; // bytes the file held in this block when read
        CacheClock::time_point loaded;
        std::uint64_t lastUse = 0;
        bool valid = false;
        std::vector<std::uint8_t> bytes;
    };
    Result<const Block*> blockFor(const FileHandle& file, std::uint64_t index);

    std::vector<Block> m_blocks;
    std::uint64_t m_clock = 0;
};

} // namespace dbase
