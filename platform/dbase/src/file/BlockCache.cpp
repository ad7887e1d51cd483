/*
 * Serves reads from fixed-size blocks kept in memory, going to the file only for a block that is
 * absent or too old. The read loop cuts a request at block boundaries and copies from one block at
 * a time; the lookup behind it finds, refreshes or evicts a slot. Blocks are found by index alone,
 * so one cache must serve one file. Ages come from a process-wide clock pointer, null meaning
 * steady_clock.
 */
#include "BlockCache.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "dbase/Try.h"

namespace dbase {

namespace {

std::atomic<const CacheClock*> g_clock{nullptr};

// One load and a branch in front of steady_clock: looking up a cached block stays about as
// cheap as reading the clock.
CacheClock::time_point cacheNow()
{
    const CacheClock* clock = g_clock.load(std::memory_order_acquire);
    return clock != nullptr ? clock->now() : std::chrono::steady_clock::now();
}

} // namespace

ScopedCacheClock::ScopedCacheClock(const CacheClock& clock)
    : m_previous(g_clock.exchange(&clock, std::memory_order_acq_rel))
{
}

ScopedCacheClock::~ScopedCacheClock() { g_clock.store(m_previous, std::memory_order_release); }

void BlockCache::invalidate()
{
    for (auto& b : m_blocks)
        b.valid = false;
}

Result<const BlockCache::Block*> BlockCache::blockFor(const FileHandle& file, std::uint64_t index)
{
    const auto now = cacheNow();
    Block* slot = nullptr;
    for (auto& b : m_blocks) {
        if (b.valid && b.index == index) {
            if (now - b.loaded < kFreshness) {
                b.lastUse = ++m_clock;
                return &b;
            }
            slot = &b; // stale: read it again in place
            break;
        }
    }
    if (!slot && m_blocks.size() < kBlocks)
        slot = &m_blocks.emplace_back();
    if (!slot) {
        slot = &m_blocks.front();
        for (auto& b : m_blocks)
            if (!b.valid || b.lastUse < slot->lastUse)
                slot = &b;
    }
    // Invalid until the read succeeds, so a failed read cannot leave old bytes or a wrong index to
    // be found later.
    slot->valid = false;
    slot->bytes.resize(kBlockSize);
    HV_TRY(n, file.readAt(index * kBlockSize, slot->bytes.data(), kBlockSize));
    slot->index = index;
    slot->filled = n;
    // The time from before the read, so a slow read makes the block look older, never fresher,
    // than its bytes.
    slot->loaded = now;
    slot->lastUse = ++m_clock;
    slot->valid = true;
    return slot;
}

Result<std::size_t> BlockCache::read(const FileHandle& file, std::uint64_t offset, void* out, std::size_t size)
{
    auto* dst = static_cast<std::uint8_t*>(out);
    std::size_t done = 0;
    while (done < size) {
        const std::uint64_t at = offset + done;
        const std::uint64_t index = at / kBlockSize;
        const std::size_t within = std::size_t(at % kBlockSize);
        HV_TRY(block, blockFor(file, index));
        const Block& b = *block;
        if (b.filled <= within)
            break;
        // With full blocks, 100 bytes at offset 4090 take 6 from block 0 (4096 - 4090), then 94
        // from block 1.
        const std::size_t n = std::min(size - done, b.filled - within);
        std::memcpy(dst + done, b.bytes.data() + within, n);
        done += n;
        if (b.filled < kBlockSize)
            break; // the file ends in this block
    }
    return done;
}

} // namespace dbase
