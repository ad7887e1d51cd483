#include "LiveSet.h"
#include "dbase/Narrow.h"

#include <algorithm>
#include <cassert>
#include <exception>
#include <iterator>
#include <span>
#include <system_error>
#include <thread>

namespace dbase {

namespace {

// The fingerprint of a block's deleted offsets, taken one offset at a time in ascending order.
constexpr std::uint32_t kPrintStart = 0x811c9dc5u;

std::uint32_t printStep(std::uint32_t print, std::uint32_t offset)
{
    print = (print ^ offset) * 0x01000193u;
    return print ^ (print >> 15);
}

std::uint32_t fingerprint(const std::vector<std::uint16_t>& deleted)
{
    std::uint32_t print = kPrintStart;
    for (const std::uint16_t offset : deleted)
        print = printStep(print, offset);
    return print;
}

// Calls onDeleted(offset) for each deleted record of a block of `records`, ascending: the first
// ones as seeded, then as read (`held` of them), the rest (the file shrank) live.
template <class F>
void eachDeleted(std::span<const std::uint8_t> seed, std::span<const std::uint8_t> flags, std::uint32_t records,
                 F&& onDeleted)
{
    const std::size_t seeded = std::min<std::size_t>(seed.size(), records);
    for (std::size_t i = 0; i < seeded; ++i)
        if (seed[i] == '*')
            onDeleted(std::uint32_t(i));
    const std::size_t held = std::min<std::size_t>(flags.size(), records);
    for (std::size_t i = seeded; i < held; ++i)
        if (flags[i] == '*')
            onDeleted(std::uint32_t(i));
}

// The i-th live record of a block: the k-th deleted offset d has d - k live records before it;
// those at or below the live offset push the record one further each.
std::uint32_t liveAt(const std::vector<std::uint16_t>& deleted, std::uint32_t liveOffset)
{
    std::size_t lo = 0;
    std::size_t hi = deleted.size();
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (deleted[mid] - mid <= liveOffset)
            lo = mid + 1;
        else
            hi = mid;
    }
    return liveOffset + std::uint32_t(lo);
}

// Offsets read again that do not match the count: `live` records of `records` are taken as
// live, the others deleted, as near the file as that allows.
std::vector<std::uint16_t> adjusted(std::vector<std::uint16_t> deleted, std::uint32_t records, std::uint32_t live)
{
    const std::size_t wanted = records - live;
    if (deleted.size() >= wanted) {
        deleted.resize(wanted); // the last extra deleted ones count as live
        return deleted;
    }
    // The last live ones past the count count as deleted.
    std::vector<std::uint16_t> out;
    out.reserve(wanted);
    std::size_t next = 0;
    std::uint32_t liveSeen = 0;
    for (std::uint32_t i = 0; i < records; ++i) {
        if (next < deleted.size() && deleted[next] == i) {
            out.push_back(std::uint16_t(i));
            ++next;
        } else if (liveSeen < live) {
            ++liveSeen;
        } else {
            out.push_back(std::uint16_t(i));
        }
    }
    return out;
}

} // namespace

LiveSet::LiveSet(std::uint32_t records, FlagReader reader)
    : m_reader(std::move(reader))
    , m_records(records)
    , m_blockCount(narrow<std::size_t>((std::uint64_t(records) + kBlock - 1) / kBlock))
{
    // Counts only: a few bytes a block, whatever is deleted.
    m_before.reserve(m_blockCount + 1);
    m_before.push_back(0);
    m_prints.reserve(m_blockCount);
    m_cache.reserve(kCachedBlocks);
    m_complete.store(m_blockCount == 0, std::memory_order_release);
}

void LiveSet::seed(std::vector<std::uint8_t> flags)
{
    flags.resize(std::min<std::size_t>(flags.size(), std::min(kBlock, m_records)));
    flags.shrink_to_fit();
    m_seed = std::move(flags);
    m_seedLive.clear();
    for (std::uint32_t i = 0; i < m_seed.size(); ++i)
        if (m_seed[i] != '*')
            m_seedLive.push_back(i);
}

std::uint32_t LiveSet::blockRecords(std::size_t block) const
{
    return std::min<std::uint32_t>(kBlock, m_records - std::uint32_t(block * kBlock));
}

template <class F>
bool LiveSet::eachDeletedIn(std::size_t block, std::vector<std::uint8_t>& flags, std::optional<Error>& error,
                            F&& onDeleted) const
{
    const std::uint32_t records = blockRecords(block);
    auto got = m_reader(std::uint32_t(block * kBlock), records, flags);
    if (!got) {
        // Not guessed at: a deleted record taken for live would show as a row.
        error = got.error();
        return false;
    }
    const std::span<const std::uint8_t> held(flags.data(), std::min<std::size_t>(*got, flags.size()));
    eachDeleted(block == 0 ? std::span<const std::uint8_t>(m_seed) : std::span<const std::uint8_t>(), held, records,
                onDeleted);
    return true;
}

std::optional<LiveSet::Counted> LiveSet::countBlock(std::size_t block, std::vector<std::uint8_t>& flags,
                                                    std::optional<Error>& error) const
{
    Counted counted{blockRecords(block), kPrintStart};
    const bool read = eachDeletedIn(block, flags, error, [&](std::uint32_t offset) {
        --counted.live;
        counted.print = printStep(counted.print, offset);
    });
    return read ? std::optional(counted) : std::nullopt;
}

std::optional<LiveSet::Offsets> LiveSet::readBlock(std::size_t block, std::optional<Error>& error) const
{
    std::vector<std::uint8_t> flags;
    Offsets deleted;
    if (!eachDeletedIn(block, flags, error, [&](std::uint32_t offset) { deleted.push_back(std::uint16_t(offset)); }))
        return std::nullopt;
    deleted.shrink_to_fit();
    return deleted;
}

// Under m_scan.
bool LiveSet::publish(std::vector<std::optional<Counted>>& blocks, const std::optional<Error>& error)
{
    const std::lock_guard lock(m_data);
    bool failed = false;
    for (const auto& block : blocks) {
        if (!block) {
            failed = true;
            break;
        }
        m_before.push_back(m_before.back() + block->live);
        m_prints.push_back(block->print);
    }
    if (counted() > 0 && !m_seedLive.empty())
        std::vector<std::uint32_t>().swap(m_seedLive); // the first block answers from now on
    m_error = failed ? error : std::nullopt;
    const bool done = counted() == m_blockCount;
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
        next = counted();
    }
    std::optional<Error> error;
    std::vector<std::uint8_t> flags;
    std::vector<std::optional<Counted>> blocks;
    blocks.push_back(countBlock(next, flags, error));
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
        next = counted();
    }
    // Copying the flags out of the page cache is what this costs, and several cores copy
    // faster than one: a large rest is split into a few ranges read side by side.
    const std::size_t remaining = m_blockCount - next;
    constexpr std::size_t kParallelFrom = 64;
    const std::size_t parts =
        remaining < kParallelFrom ? 1 : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
    std::vector<std::vector<std::optional<Counted>>> found(parts);
    std::vector<std::optional<Error>> errors(parts);
    const auto scanPart = [&](std::size_t part) {
        const std::size_t from = next + remaining * part / parts;
        const std::size_t to = next + remaining * (part + 1) / parts;
        found[part].reserve(to - from);
        std::vector<std::uint8_t> flags;
        for (std::size_t b = from; b < to; ++b) {
            found[part].push_back(countBlock(b, flags, errors[part]));
            if (!found[part].back())
                return; // nothing after it is published
        }
    };
    if (parts == 1) {
        scanPart(0);
    } else {
        // Nothing leaves a helper thread: what one throws is thrown here once all have ended,
        // before anything is published. A part no thread could be started for runs here.
        std::vector<std::exception_ptr> failed(parts);
        const auto guardedPart = [&](std::size_t part) {
            try {
                scanPart(part);
            } catch (...) {
                failed[part] = std::current_exception();
            }
        };
        std::vector<std::thread> pool;
        pool.reserve(parts);
        std::size_t started = 0;
        try {
            for (; started < parts; ++started)
                pool.emplace_back(guardedPart, started);
        } catch (const std::system_error&) {
        }
        for (std::size_t part = started; part < parts; ++part)
            guardedPart(part);
        for (auto& thread : pool)
            thread.join();
        for (const std::exception_ptr& error : failed)
            if (error)
                std::rethrow_exception(error);
    }
    // In order, up to the first block that could not be read.
    for (std::size_t part = 0; part < parts; ++part)
        if (!publish(found[part], errors[part]))
            return;
}

std::size_t LiveSet::blockOf(std::uint32_t liveIndex) const
{
    const auto it = std::upper_bound(m_before.begin(), m_before.end(), liveIndex);
    return std::size_t(it - m_before.begin()) - 1;
}

LiveSet::Offsets* LiveSet::decoded(std::size_t block) const
{
    for (Cached& c : m_cache)
        if (c.block == block) {
            c.used = ++m_clock;
            return &c.deleted;
        }
    const auto kept =
        std::lower_bound(m_kept.begin(), m_kept.end(), block, [](const Kept& k, std::size_t b) { return k.block < b; });
    if (kept != m_kept.end() && kept->block == block)
        return &kept->deleted;
    return nullptr;
}

LiveSet::Offsets& LiveSet::cache(std::size_t block, Offsets deleted) const
{
    if (m_cache.size() < kCachedBlocks) {
        m_cache.push_back(Cached{block, ++m_clock, std::move(deleted)});
        return m_cache.back().deleted;
    }
    // The least recently used, but for the block our delete is about to mark.
    Cached* victim = nullptr;
    for (Cached& c : m_cache)
        if (c.block != m_reached && (victim == nullptr || c.used < victim->used))
            victim = &c;
    assert(victim);
    *victim = Cached{block, ++m_clock, std::move(deleted)};
    return victim->deleted;
}

LiveSet::Offsets& LiveSet::admit(std::size_t block, Offsets deleted) const
{
    if (Offsets* known = decoded(block))
        return *known; // another look-up read it meanwhile: its rows stand
    if (block == 0 && !m_seedMarks.empty()) {
        Offsets merged;
        merged.reserve(deleted.size() + m_seedMarks.size());
        std::set_union(deleted.begin(), deleted.end(), m_seedMarks.begin(), m_seedMarks.end(),
                       std::back_inserter(merged));
        deleted = std::move(merged);
    }
    const std::uint32_t records = blockRecords(block);
    const std::uint32_t live = liveIn(block);
    if (deleted.size() == records - live && fingerprint(deleted) == m_prints[block])
        return cache(block, std::move(deleted));
    // Another program changed its flags since it was counted: the count stands, and so do the
    // rows taken from here on.
    deleted = adjusted(std::move(deleted), records, live);
    deleted.shrink_to_fit();
    const auto at =
        std::lower_bound(m_kept.begin(), m_kept.end(), block, [](const Kept& k, std::size_t b) { return k.block < b; });
    return m_kept.insert(at, Kept{block, std::move(deleted)})->deleted;
}

LiveSet::Offsets* LiveSet::acquire(std::unique_lock<std::mutex>& lock, std::size_t block) const
{
    if (Offsets* known = decoded(block))
        return known;
    if (liveIn(block) == blockRecords(block)) {
        // Every record was live when counted: so it stays whatever the file says now (see
        // admit), and nothing needs reading.
        return &cache(block, {});
    }
    lock.unlock();
    std::optional<Error> error;
    auto read = readBlock(block, error);
    lock.lock();
    if (!read) {
        m_lookupError = std::move(error);
        return nullptr;
    }
    m_lookupError.reset();
    return &admit(block, std::move(*read));
}

LiveSet::Located LiveSet::locate(std::unique_lock<std::mutex>& lock, std::uint32_t liveIndex,
                                 std::uint32_t& physical) const
{
    for (;;) {
        if (liveIndex >= foundLive())
            return Located::NotCounted;
        const std::size_t block = blockOf(liveIndex);
        const Offsets* deleted = acquire(lock, block);
        if (deleted == nullptr)
            return Located::Unreadable;
        // The lock may have been let go while the block was read: the row is looked for again
        // unless it is where it was.
        if (liveIndex < foundLive() && blockOf(liveIndex) == block) {
            physical = std::uint32_t(block * kBlock) + liveAt(*deleted, liveIndex - m_before[block]);
            return Located::Found;
        }
    }
}

std::optional<std::uint32_t> LiveSet::appended(std::uint32_t liveIndex) const
{
    const std::uint64_t appended = liveIndex - foundLive();
    if (appended < m_appended.size())
        return m_appended[std::size_t(appended)];
    return std::nullopt;
}

Result<void> LiveSet::reach(std::uint32_t physical)
{
    if (physical >= m_records)
        return {}; // one of our appends
    const std::size_t block = physical / kBlock;
    const auto unreadable = [this]() -> Result<void> {
        const std::lock_guard lock(m_data);
        if (auto why = m_error ? m_error : m_lookupError)
            return tl::unexpected(*why);
        return fail(ErrorCode::Io, ReasonId::OsIoError, "The table's delete flags could not be read.", {"the table"});
    };
    for (;;) {
        {
            const std::lock_guard lock(m_data);
            if (block < counted())
                break;
        }
        if (!scanNext()) {
            const std::lock_guard lock(m_data);
            if (block < counted())
                break;
            return unreadable();
        }
    }
    std::unique_lock lock(m_data);
    if (acquire(lock, block) == nullptr) {
        lock.unlock();
        return unreadable();
    }
    m_reached = block;
    return {};
}

std::optional<Error> LiveSet::error() const
{
    const std::lock_guard lock(m_data);
    return m_error ? m_error : m_lookupError;
}

std::uint32_t LiveSet::count()
{
    scanRest();
    const std::lock_guard lock(m_data);
    return std::uint32_t(std::uint64_t(foundLive()) + m_appended.size());
}

std::uint32_t LiveSet::estimate() const
{
    const std::lock_guard lock(m_data);
    const std::uint64_t looked = std::min<std::uint64_t>(counted() * std::uint64_t(kBlock), m_records);
    return std::uint32_t(std::min<std::uint64_t>(foundLive() + (m_records - looked) + m_appended.size(), UINT32_MAX));
}

std::optional<std::uint32_t> LiveSet::find(std::uint32_t liveIndex)
{
    std::unique_lock lock(m_data);
    for (;;) {
        std::uint32_t physical = 0;
        switch (locate(lock, liveIndex, physical)) {
        case Located::Found:
            return physical;
        case Located::Unreadable:
            return std::nullopt; // error()
        case Located::NotCounted:
            break;
        }
        if (complete())
            return appended(liveIndex);
        lock.unlock();
        const bool more = scanNext();
        lock.lock();
        if (!more && !complete())
            return std::nullopt; // the next block cannot be read: error()
    }
}

std::optional<std::uint32_t> LiveSet::findKnown(std::uint32_t liveIndex, bool& pending) const
{
    pending = false;
    std::unique_lock lock(m_data);
    std::uint32_t physical = 0;
    switch (locate(lock, liveIndex, physical)) {
    case Located::Found:
        return physical;
    case Located::Unreadable:
        pending = true; // error(); the next paint tries again
        return std::nullopt;
    case Located::NotCounted:
        break;
    }
    if (complete())
        return appended(liveIndex);
    if (counted() == 0 && liveIndex < m_seedLive.size())
        return m_seedLive[liveIndex];
    pending = true;
    return std::nullopt;
}

void LiveSet::forget(std::uint32_t liveIndex)
{
    if (!find(liveIndex))
        return;
    std::unique_lock lock(m_data);
    if (liveIndex >= foundLive()) {
        if (const std::uint64_t at = liveIndex - foundLive(); at < m_appended.size())
            m_appended.erase(m_appended.begin() + std::ptrdiff_t(at));
        return;
    }
    const std::size_t block = blockOf(liveIndex);
    Offsets* deleted = acquire(lock, block);
    if (deleted == nullptr || liveIndex >= foundLive() || blockOf(liveIndex) != block)
        return; // unreadable since find (error()), or moved by a post on another thread
    const auto offset = std::uint16_t(liveAt(*deleted, liveIndex - m_before[block]));
    deleted->insert(std::lower_bound(deleted->begin(), deleted->end(), offset), offset);
    if (block == 0 && offset < m_seed.size())
        m_seedMarks.insert(std::lower_bound(m_seedMarks.begin(), m_seedMarks.end(), offset), offset);
    // Read again with our mark, the block is as we keep it.
    m_prints[block] = fingerprint(*deleted);
    for (std::size_t b = block + 1; b < m_before.size(); ++b)
        --m_before[b];
    if (m_reached == block)
        m_reached = SIZE_MAX;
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
    std::size_t bytes = (m_before.capacity() + m_prints.capacity() + m_appended.capacity()) * sizeof(std::uint32_t) +
                        m_seed.capacity() + m_seedMarks.capacity() * sizeof(std::uint16_t) +
                        m_seedLive.capacity() * sizeof(std::uint32_t) + m_cache.capacity() * sizeof(Cached) +
                        m_kept.capacity() * sizeof(Kept);
    for (const Cached& c : m_cache)
        bytes += c.deleted.capacity() * sizeof(std::uint16_t);
    for (const Kept& k : m_kept)
        bytes += k.deleted.capacity() * sizeof(std::uint16_t);
    return bytes;
}

} // namespace dbase
