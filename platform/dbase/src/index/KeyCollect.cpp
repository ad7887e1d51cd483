#include "KeyCollect.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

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
Result<void> keysOf(const Block& b, std::size_t recLen, const std::vector<TagKeys>& keys,
                    const std::vector<std::unique_ptr<EntrySorter>>& sorters, std::size_t first, std::size_t step)
{
    for (std::size_t t = first; t < keys.size(); t += step) {
        EntrySorter& sorter = *sorters[t];
        for (std::uint32_t i = 0; i < b.records; ++i) {
            const std::span<const std::uint8_t> record(b.bytes.data() + std::size_t(i) * recLen, recLen);
            if (keys[t].appendKeyTo(record, sorter.keys()))
                HV_TRY_VOID(sorter.added(b.first + i + 1));
        }
    }
    return {};
}

} // namespace

Result<void> collectKeys(const Table& table, const std::vector<TagKeys>& keys,
                         const std::vector<std::unique_ptr<EntrySorter>>& sorters, unsigned threads)
{
    const std::uint32_t count = table.recordCount();
    const std::size_t recLen = table.header().recordLength;
    const std::uint32_t perRead = std::uint32_t(std::max<std::size_t>(1, kBlockBytes / recLen));
    const unsigned workers = unsigned(std::min<std::size_t>(keys.size(), threads > 1 ? threads - 1 : 0));
    const auto alone = [&]() -> Result<void> {
        Block b;
        for (std::uint32_t first = 0; first < count; first += perRead) {
            const std::uint32_t want = std::min(perRead, count - first);
            HV_TRY(got, table.readRecords(first, want, b.bytes));
            b.first = first;
            b.records = got;
            HV_TRY_VOID(keysOf(b, recLen, keys, sorters, 0, 1));
            if (got < want)
                break;
        }
        return {};
    };
    if (workers == 0 || count <= perRead)
        return alone();

    // The calling thread reads block after block into a ring; each worker takes every
    // block's keys of its tags; a block is read again once every worker is done with it.
    std::vector<Block> ring(kBlocks);
    std::mutex mutex;
    std::condition_variable ready, free;
    std::uint64_t published = 0; // blocks read so far
    bool ended = false;          // no block comes after those published
    std::optional<Error> failure;
    auto work = [&](std::size_t worker) {
        for (std::uint64_t n = 0;; ++n) {
            Block* b = nullptr;
            {
                std::unique_lock lock(mutex);
                ready.wait(lock, [&] { return n < published || ended || failure; });
                if (n >= published || failure)
                    return;
                b = &ring[n % kBlocks];
            }
            auto r = keysOf(*b, recLen, keys, sorters, worker, workers);
            std::lock_guard lock(mutex);
            if (!r && !failure)
                failure = r.error();
            if (--b->pending == 0 || failure)
                free.notify_one();
        }
    };
    std::vector<std::thread> pool;
    try {
        for (unsigned w = 0; w < workers; ++w)
            pool.emplace_back(work, std::size_t(w));
    } catch (const std::system_error&) {
        // Too few threads to be had: the started ones end at once, and one thread does all.
        {
            std::lock_guard lock(mutex);
            ended = true;
            ready.notify_all();
        }
        for (auto& t : pool)
            t.join();
        return alone();
    }
    for (std::uint32_t first = 0, n = 0; first < count; first += perRead, ++n) {
        Block& b = ring[n % kBlocks];
        {
            std::unique_lock lock(mutex);
            free.wait(lock, [&] { return b.pending == 0 || failure; });
            if (failure)
                break;
        }
        const std::uint32_t want = std::min(perRead, count - first);
        auto got = table.readRecords(first, want, b.bytes);
        std::lock_guard lock(mutex);
        if (!got) {
            failure = got.error();
            break;
        }
        b.first = first;
        b.records = *got;
        b.pending = workers;
        ++published;
        ready.notify_all();
        if (*got < want)
            break;
    }
    {
        std::lock_guard lock(mutex);
        ended = true;
        ready.notify_all();
    }
    for (auto& t : pool)
        t.join();
    if (failure)
        return tl::unexpected(*failure);
    return {};
}

} // namespace dbase::mdx
