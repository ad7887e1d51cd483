#include "LiveSet.h"

#include <algorithm>
#include <cassert>
#include <thread>

namespace dbase {

LiveSet::LiveSet(std::uint32_t records, FlagReader reader)
    : m_reader(std::move(reader)), m_records(records),
      m_blockCount((std::uint64_t(records) + kBlock - 1) / kBlock)
{
    m_blocks.reserve(m_blockCount);
    m_before.reserve(m_blockCount + 1);
    m_before.push_back(0);
    m_complete.store(m_blockCount == 0, std::memory_order_release);
}

void LiveSet::seed(std::vector<std::uint8_t> flags)
{
    flags.resize(std::min<std::size_t>(flags.size(), std::min(kBlock, m_records)));
    m_seed = std::move(flags);
    m_seedLive.clear();
    for (std::uint32_t i = 0; i < m_seed.size(); ++i)
        if (m_seed[i] != '*')
            m_seedLive.push_back(i);
}

std::optional<LiveSet::Block> LiveSet::readBlock(std::size_t index, std::optional<Error>& error) const
{
    const std::uint32_t first = std::uint32_t(index * kBlock);
    Block block;
    block.records = std::min<std::uint32_t>(kBlock, m_records - first);
    std::vector<std::uint8_t> flags;
    auto got = m_reader(first, block.records, flags);
    if (!got) {
        // Not guessed at: a deleted record taken for live would show as a row.
        error = got.error();
        return std::nullopt;
    }
    // Records the file no longer holds (it shrank) stay in the set counted at open: reading
    // one then reports that it is gone. The first records are as seen at open.
    const std::uint32_t held = std::min(*got, block.records);
    const std::size_t seeded = index == 0 ? m_seed.size() : 0;
    for (std::uint32_t i = 0; i < block.records; ++i) {
        const std::uint8_t flag = i < seeded ? m_seed[i] : i < held ? flags[i] : ' ';
        if (flag == '*')
            block.deleted.push_back(std::uint16_t(i));
    }
    block.deleted.shrink_to_fit();
    return block;
}

// Under m_scan.
bool LiveSet::publish(std::vector<std::optional<Block>>& blocks, const std::optional<Error>& error)
{
    const std::lock_guard lock(m_data);
    bool failed = false;
    for (auto& block : blocks) {
        if (!block) {
            failed = true;
            break;
        }
        const std::uint64_t live = block->records - block->deleted.size();
        m_blocks.push_back(std::move(*block));
        m_before.push_back(m_before.back() + live);
    }
    m_error = failed ? error : std::nullopt;
    const bool done = m_blocks.size() == m_blockCount;
    if (done)
        m_complete.store(true, std::memory_order_release);
    return !done && !failed;
}

bool LiveSet::scanNext()
{
    const std::lock_guard scanning(m_scan);
    std::size_t next = 0;
    {
        const std::lock_guard lock(m_data);
        if (complete())
            return false;
        next = m_blocks.size();
    }
    std::optional<Error> error;
    std::vector<std::optional<Block>> blocks;
    blocks.push_back(readBlock(next, error));
    return publish(blocks, error);
}

void LiveSet::scanRest()
{
    const std::lock_guard scanning(m_scan);
    std::size_t next = 0;
    {
        const std::lock_guard lock(m_data);
        if (complete())
            return;
        next = m_blocks.size();
    }
    // Copying the flags out of the page cache is what this costs, and several cores copy
    // faster than one: a large rest is split into a few ranges read side by side.
    const std::size_t remaining = m_blockCount - next;
    constexpr std::size_t kParallelFrom = 64;
    const std::size_t parts = remaining < kParallelFrom
        ? 1
        : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
    std::vector<std::vector<std::optional<Block>>> found(parts);
    std::vector<std::optional<Error>> errors(parts);
    const auto scanPart = [&](std::size_t part) {
        const std::size_t from = next + remaining * part / parts;
        const std::size_t to = next + remaining * (part + 1) / parts;
        found[part].reserve(to - from);
        for (std::size_t b = from; b < to; ++b) {
            found[part].push_back(readBlock(b, errors[part]));
            if (!found[part].back())
                return; // nothing after it is published
        }
    };
    if (parts == 1) {
        scanPart(0);
    } else {
        std::vector<std::thread> pool;
        for (std::size_t part = 0; part < parts; ++part)
            pool.emplace_back(scanPart, part);
        for (auto& thread : pool)
            thread.join();
    }
    // In order, up to the first block that could not be read.
    for (std::size_t part = 0; part < parts; ++part)
        if (!publish(found[part], errors[part]))
            return;
}

void LiveSet::reach(std::uint32_t physical)
{
    for (;;) {
        {
            const std::lock_guard lock(m_data);
            if (complete() || physical < m_blocks.size() * std::uint64_t(kBlock))
                return;
        }
        if (!scanNext())
            return; // all found, or unreadable (error())
    }
}

std::optional<Error> LiveSet::error() const
{
    const std::lock_guard lock(m_data);
    return m_error;
}

std::uint32_t LiveSet::count()
{
    scanRest();
    const std::lock_guard lock(m_data);
    return std::uint32_t(foundLive() + m_appended.size());
}

std::uint32_t LiveSet::estimate() const
{
    const std::lock_guard lock(m_data);
    const std::uint64_t looked = std::min<std::uint64_t>(m_blocks.size() * std::uint64_t(kBlock), m_records);
    return std::uint32_t(std::min<std::uint64_t>(foundLive() + (m_records - looked) + m_appended.size(),
                                                 UINT32_MAX));
}

std::uint32_t LiveSet::physicalIn(std::size_t block, std::uint32_t liveOffset) const
{
    // The k-th deleted offset d has d - k live records before it; those at or below the live
    // offset push the record one further each.
    const auto& deleted = m_blocks[block].deleted;
    std::size_t lo = 0;
    std::size_t hi = deleted.size();
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (deleted[mid] - mid <= liveOffset)
            lo = mid + 1;
        else
            hi = mid;
    }
    return std::uint32_t(block * kBlock + liveOffset + lo);
}

std::optional<std::uint32_t> LiveSet::findFound(std::uint32_t liveIndex) const
{
    if (liveIndex < foundLive()) {
        // The last block whose live records start at or before the index.
        const auto it = std::upper_bound(m_before.begin(), m_before.end(), std::uint64_t(liveIndex));
        const std::size_t block = std::size_t(it - m_before.begin()) - 1;
        return physicalIn(block, std::uint32_t(liveIndex - m_before[block]));
    }
    const std::uint64_t appended = liveIndex - foundLive();
    if (appended < m_appended.size())
        return m_appended[std::size_t(appended)];
    return std::nullopt;
}

std::optional<std::uint32_t> LiveSet::find(std::uint32_t liveIndex)
{
    // Once every block is found nothing changes the set but our own posts, made on the
    // thread that reads it: look-ups from several threads (a full scan) then take no lock.
    if (complete())
        return findFound(liveIndex);
    for (;;) {
        {
            const std::lock_guard lock(m_data);
            if (liveIndex < foundLive()) {
                // The last block whose live records start at or before the index.
                const auto it = std::upper_bound(m_before.begin(), m_before.end(), std::uint64_t(liveIndex));
                const std::size_t block = std::size_t(it - m_before.begin()) - 1;
                return physicalIn(block, std::uint32_t(liveIndex - m_before[block]));
            }
            if (complete()) {
                const std::uint64_t appended = liveIndex - foundLive();
                if (appended < m_appended.size())
                    return m_appended[std::size_t(appended)];
                return std::nullopt;
            }
        }
        if (!scanNext() && !complete())
            return std::nullopt; // the next block cannot be read: error()
    }
}

std::optional<std::uint32_t> LiveSet::findKnown(std::uint32_t liveIndex, bool& pending) const
{
    pending = false;
    if (complete())
        return findFound(liveIndex);
    const std::lock_guard lock(m_data);
    if (complete())
        return findFound(liveIndex);
    if (liveIndex < foundLive())
        return findFound(liveIndex);
    if (m_blocks.empty() && liveIndex < m_seedLive.size())
        return m_seedLive[liveIndex];
    pending = true;
    return std::nullopt;
}

void LiveSet::forget(std::uint32_t liveIndex)
{
    if (!find(liveIndex))
        return;
    const std::lock_guard lock(m_data);
    if (liveIndex >= foundLive()) {
        m_appended.erase(m_appended.begin() + std::ptrdiff_t(liveIndex - foundLive()));
        return;
    }
    const auto it = std::upper_bound(m_before.begin(), m_before.end(), std::uint64_t(liveIndex));
    const std::size_t block = std::size_t(it - m_before.begin()) - 1;
    const std::uint32_t physical = physicalIn(block, std::uint32_t(liveIndex - m_before[block]));
    auto& deleted = m_blocks[block].deleted;
    const auto offset = std::uint16_t(physical - block * kBlock);
    deleted.insert(std::lower_bound(deleted.begin(), deleted.end(), offset), offset);
    for (std::size_t b = block + 1; b < m_before.size(); ++b)
        --m_before[b];
}

void LiveSet::add(std::uint32_t physical)
{
    // Appends go past every record counted at open; their rows come after all of those.
    count();
    const std::lock_guard lock(m_data);
    assert(physical >= m_records);
    m_appended.push_back(physical);
}

std::size_t LiveSet::memoryBytes() const
{
    const std::lock_guard lock(m_data);
    std::size_t bytes = m_blocks.capacity() * sizeof(Block) + m_before.capacity() * sizeof(std::uint64_t)
        + m_appended.capacity() * sizeof(std::uint32_t);
    for (const Block& b : m_blocks)
        bytes += b.deleted.capacity() * sizeof(std::uint16_t);
    return bytes;
}

} // namespace dbase
