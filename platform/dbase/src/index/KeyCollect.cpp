#include "KeyCollect.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "dbase/Narrow.h"
#include "dbase/Table.h"
#include "dbase/Try.h"

namespace dbase::mdx {

namespace {

constexpr std::size_t kBlockBytes = 1 << 20;
constexpr std::size_t kBlocks = 4; // read ahead of the slowest tag

struct Block {
    std::vector<std::uint8_t> bytes;
    std::uint32_t first = 0; // the block's first record, from 0
    std::uint32_t records = 0;
    unsigned pending = 0; // workers yet to take its keys
};

// The keys of some tags (every workers-th from first) of the block's records.
Result<void> keysOf(const Block& block, std::size_t recordLength, const std::vector<TagKeys>& keys,
                    const std::vector<std::unique_ptr<EntrySorter>>& sorters, std::size_t first, std::size_t step)
{
    for (std::size_t tag = first; tag < keys.size(); tag += step) {
        EntrySorter& sorter = *sorters[tag];
        for (std::uint32_t i = 0; i < block.records; ++i) {
            const std::span<const std::uint8_t> record(block.bytes.data() + std::size_t(i) * recordLength,
                                                       recordLength);
            if (keys[tag].appendKeyTo(record, sorter.keys()))
                HV_TRY_VOID(sorter.added(block.first + i + 1));
        }
    }
    return {};
}

// What collecting reads: the table, the tags' keys and sorters, and records a read.
struct Collect {
    const Table& table;
    const std::vector<TagKeys>& keys;
    const std::vector<std::unique_ptr<EntrySorter>>& sorters;
    std::size_t recordLength;
    std::uint32_t perRead;
};

// The whole table on one thread: each block's keys of every tag.
Result<void> collectAlone(const Collect& collect)
{
    const std::uint32_t count = collect.table.recordCount();
    Block block;
    for (std::uint32_t first = 0; first < count; first += collect.perRead) {
        const std::uint32_t want = std::min(collect.perRead, count - first);
        HV_TRY(got, collect.table.readRecords(first, want, block.bytes));
        block.first = first;
        block.records = got;
        HV_TRY_VOID(keysOf(block, collect.recordLength, collect.keys, collect.sorters, 0, 1));
        if (got < want)
            break;
    }
    return {};
}

// The calling thread reads block after block into a ring; each worker takes every block's
// keys of its tags; a block is read again once every worker is done with it.
class BlockRing {
public:
    BlockRing(const Collect& collect, unsigned workers)
        : m_collect(collect)
        , m_workers(workers)
        , m_ring(kBlocks)
    {
    }

    // A worker's part: every block's keys of its tags, until the blocks end or one fails.
    void work(std::size_t worker)
    {
        for (std::uint64_t n = 0;; ++n) {
            Block* block = nullptr;
            {
                std::unique_lock lock(m_mutex);
                m_ready.wait(lock, [&] { return n < m_published || m_ended || m_failure; });
                if (n >= m_published || m_failure)
                    return;
                block = &m_ring[n % kBlocks];
            }
            auto taken = keysOf(*block, m_collect.recordLength, m_collect.keys, m_collect.sorters, worker, m_workers);
            std::lock_guard lock(m_mutex);
            if (!taken && !m_failure)
                m_failure = taken.error();
            if (--block->pending == 0 || m_failure)
                m_free.notify_one();
        }
    }

    // The table read block by block into the ring, until its end or a failure.
    void readAll()
    {
        const std::uint32_t count = m_collect.table.recordCount();
        for (std::uint32_t first = 0, n = 0; first < count; first += m_collect.perRead, ++n) {
            Block& block = m_ring[n % kBlocks];
            {
                std::unique_lock lock(m_mutex);
                m_free.wait(lock, [&] { return block.pending == 0 || m_failure; });
                if (m_failure)
                    return;
            }
            const std::uint32_t want = std::min(m_collect.perRead, count - first);
            auto got = m_collect.table.readRecords(first, want, block.bytes);
            std::lock_guard lock(m_mutex);
            if (!got) {
                m_failure = got.error();
                return;
            }
            block.first = first;
            block.records = *got;
            block.pending = m_workers;
            ++m_published;
            m_ready.notify_all();
            if (*got < want)
                return;
        }
    }

    // No block comes after those published: the workers end once they have taken them.
    void end()
    {
        std::lock_guard lock(m_mutex);
        m_ended = true;
        m_ready.notify_all();
    }

    const std::optional<Error>& failure() const { return m_failure; }

private:
    const Collect& m_collect;
    const unsigned m_workers;
    std::vector<Block> m_ring;
    std::mutex m_mutex;
    std::condition_variable m_ready, m_free;
    std::uint64_t m_published = 0; // blocks read so far
    bool m_ended = false;          // no block comes after those published
    std::optional<Error> m_failure;
};

} // namespace

Result<void> collectKeys(const Table& table, const std::vector<TagKeys>& keys,
                         const std::vector<std::unique_ptr<EntrySorter>>& sorters, unsigned threads)
{
    const std::size_t recordLength = table.header().recordLength;
    const Collect collect{table, keys, sorters, recordLength,
                          narrow<std::uint32_t>(std::max<std::size_t>(1, kBlockBytes / recordLength))};
    const unsigned workers = unsigned(std::min<std::size_t>(keys.size(), threads > 1 ? threads - 1 : 0));
    if (workers == 0 || table.recordCount() <= collect.perRead)
        return collectAlone(collect);

    BlockRing ring(collect, workers);
    std::vector<std::thread> pool;
    try {
        for (unsigned worker = 0; worker < workers; ++worker)
            pool.emplace_back([&ring, worker] { ring.work(worker); });
    } catch (const std::system_error&) {
        // Too few threads to be had: the started ones end at once, and one thread does all.
        ring.end();
        for (auto& thread : pool)
            thread.join();
        return collectAlone(collect);
    }
    ring.readAll();
    ring.end();
    for (auto& thread : pool)
        thread.join();
    if (ring.failure())
        return tl::unexpected(*ring.failure());
    return {};
}

} // namespace dbase::mdx
