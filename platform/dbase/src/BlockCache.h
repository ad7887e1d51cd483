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

class BlockCache {
public:
    // A screenful of rows fits in a few blocks; a miss costs one page-sized pread.
    static constexpr std::size_t kBlockSize = 4 * 1024;
    static constexpr std::size_t kBlocks = 64;

    // Copies size bytes at offset into out; fewer when the file ends before (the count is
    // returned).
    Result<std::size_t> read(const FileHandle& file, std::uint64_t offset, void* out,
                             std::size_t size);
    // Forget every block (after our own writes, or to see another program's at once).
    void invalidate();
    // How long a block is trusted before it is read again.
    std::chrono::milliseconds freshness{200};

private:
    struct Block {
        std::uint64_t index = 0;
        std::size_t filled = 0; // bytes the file held in this block when read
        std::chrono::steady_clock::time_point loaded;
        std::uint64_t lastUse = 0;
        bool valid = false;
        std::vector<std::uint8_t> bytes;
    };
    Result<const Block*> blockFor(const FileHandle& file, std::uint64_t index);

    std::vector<Block> m_blocks;
    std::uint64_t m_clock = 0;
};

} // namespace dbase
