#pragma once
// The table's live (not deleted) records, counted block by block from the records' flag bytes:
// no block at open (only the first records' flags that came with the header, see seed), then
// by the provider's background pass or as look-ups need them. Blocks are counted in file
// order: the live records counted so far are always the first ones.
//
// What is kept for good is counts only, a few bytes per block of kBlock records whatever
// share of them is deleted: the live records before each block, and a fingerprint of the
// block's deleted records as counted. Finding a row needs the offsets of its block's deleted
// records: those of the blocks last looked up are kept in a small cache (kCachedBlocks), and a
// row in any other block reads that one block's flags again, so finding a row never reads
// more than the one block it is in. A block whose records were all live when counted needs
// no read at all.
//
// A row once found stays the record it is: a block read again whose flags are as counted
// (the fingerprint says so) gives the same rows. When another program has deleted or
// undeleted records of it since, the block keeps the count it had (the rows after it do
// not move): when the file now shows more deleted records than that, the last extra ones
// count as live (reading one then shows it deleted, as with any record another program
// deletes); when fewer, the last live ones past the count count as deleted. That block is
// then kept as it was taken, outside the cache, so its rows never move again. Records the
// file no longer holds (it shrank) count as live; the first block takes the first records'
// flags as they were at open (seed).
//
// A block whose flags cannot be read (an I/O error) is not guessed at: counting stops before
// it, as if the table ended there, a look-up of a row in a counted block that cannot be read
// again finds nothing, and error() says why; the next call that needs it reads it again, so
// an error that has passed heals and one that stays is reported to that call's caller.
//
// Thread-safe: one thread may count (the background pass) while others look records up;
// our own posts (forget, add) keep the set in step from the thread that makes them. Every
// look-up takes a lock (the cache changes as rows are looked up), held for the look-up
// alone and not while a block's flags are read.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "dbase/Error.h"

namespace dbase {

class LiveSet {
public:
    static constexpr std::uint32_t kBlock = 4096;
    // The grid shows a few dozen rows, in one or two blocks: these are the last looked up.
    static constexpr std::size_t kCachedBlocks = 16;

    // Reads the flag bytes of records [first, first + count), one byte a record, into flags;
    // returns how many records the file held (fewer where it ends).
    using FlagReader = std::function<Result<std::uint32_t>(std::uint32_t first, std::uint32_t count,
                                                           std::vector<std::uint8_t>& flags)>;

    LiveSet(std::uint32_t records, FlagReader reader);

    // The flags of the first records (at most one block), read with the header at open,
    // before any other call: the first rows are found from them before any block is read
    // (findKnown), and the first block takes them as they were then, so that a row shown
    // from them stays the record it was.
    void seed(std::vector<std::uint8_t> flags);

    // Counts the next block's live records; false once none is left to count, or when the
    // block could not be read (see error()).
    bool scanNext();
    bool complete() const { return m_complete.load(std::memory_order_acquire); }
    // Why flags could not be read when they were last needed: the next block to count (the
    // records from there on are not found, and count and find stop before them, until a
    // later try reads them), or else the block of the last row looked up. nullopt when no
    // read failed or the last try succeeded.
    std::optional<Error> error() const;

    // Exact: counts what is left first (the records before an unreadable block: error()).
    std::uint32_t count();
    // Never waits: the live records counted, every record not yet looked at, our appends.
    std::uint32_t estimate() const;
    // The physical number of the liveIndex-th live record, counting blocks as far as needed
    // and reading its block's flags when they are not kept; nullopt past the last one, or
    // when flags it needs cannot be read (error()).
    std::optional<std::uint32_t> find(std::uint32_t liveIndex);
    // The same among the blocks counted so far, never counting one: pending is set when the
    // record may be among those not looked at yet (and left false when it is found or is
    // none). A row in a counted block whose offsets are not kept reads that block's flags
    // (one bounded read, as for a record's own bytes); when they cannot be read the row is
    // not found, pending is set and error() says why. Never throws, for a paint.
    std::optional<std::uint32_t> findKnown(std::uint32_t liveIndex, bool& pending) const;

    // Counts blocks up to the one holding this record and keeps that block's offsets: before
    // our own delete marks it, so that forget takes the record from the block as counted.
    // Fails with the read's error when those flags cannot be read: the delete must not be
    // made then, since its mark would later read as another program's.
    Result<void> reach(std::uint32_t physical);
    // In step with our own posts: a deleted record leaves the set, an appended one (past
    // every record counted at open) joins it at the end.
    void forget(std::uint32_t liveIndex);
    void add(std::uint32_t physical);

    // Heap bytes held: the counts, the cached and the kept blocks, the first records' flags.
    std::size_t memoryBytes() const;

private:
    using Offsets = std::vector<std::uint16_t>; // deleted records' offsets in a block, ascending
    struct Counted {
        std::uint32_t live = 0;
        std::uint32_t print = 0;
    };
    struct Cached {
        std::size_t block = 0;
        std::uint64_t used = 0; // m_clock when last looked up
        Offsets deleted;
    };
    struct Kept {
        std::size_t block = 0;
        Offsets deleted;
    };
    enum class Located { Found, Unreadable, NotCounted };

    std::uint32_t blockRecords(std::size_t block) const;
    // Reads a block's flags into flags (scratch space) and calls onDeleted(offset) for each
    // deleted record, ascending, as the set takes them (see eachDeleted); false when they
    // could not be read (error says why).
    template <class F>
    bool eachDeletedIn(std::size_t block, std::vector<std::uint8_t>& flags, std::optional<Error>& error,
                       F&& onDeleted) const;
    // From the file as it is now (the first records seeded, records past its end live);
    // nullopt when the flags could not be read (error says why). flags is scratch space.
    std::optional<Counted> countBlock(std::size_t block, std::vector<std::uint8_t>& flags,
                                      std::optional<Error>& error) const;
    std::optional<Offsets> readBlock(std::size_t block, std::optional<Error>& error) const;
    // Adds blocks counted in order after those counted already, stopping at the first that
    // could not be read (error, nullopt to clear an earlier one); false once all are counted
    // or one could not be.
    bool publish(std::vector<std::optional<Counted>>& blocks, const std::optional<Error>& error);
    // Counts every block left (count()).
    void scanRest();

    // Under m_data.
    std::size_t counted() const { return m_before.size() - 1; }
    std::uint32_t foundLive() const { return m_before.back(); }
    std::uint32_t liveIn(std::size_t block) const { return m_before[block + 1] - m_before[block]; }
    // The last block whose live records start at or before the index (below foundLive()).
    std::size_t blockOf(std::uint32_t liveIndex) const;
    // The block's offsets when cached or kept (the cached one then counts as used).
    Offsets* decoded(std::size_t block) const;
    // Takes the offsets read again for a counted block: as they are when the fingerprint
    // matches (into the cache), else adjusted to the block's count and kept for good.
    Offsets& admit(std::size_t block, Offsets deleted) const;
    Offsets& cache(std::size_t block, Offsets deleted) const;
    // The offsets of a counted block, reading its flags when they are not at hand (the lock
    // released meanwhile); nullptr when they cannot be read (m_lookupError).
    Offsets* acquire(std::unique_lock<std::mutex>& lock, std::size_t block) const;
    Located locate(std::unique_lock<std::mutex>& lock, std::uint32_t liveIndex, std::uint32_t& physical) const;
    std::optional<std::uint32_t> appended(std::uint32_t liveIndex) const;

    const FlagReader m_reader;
    const std::uint32_t m_records;  // counted at open
    const std::size_t m_blockCount; // blocks of m_records

    std::mutex m_scan; // one scanner at a time
    mutable std::mutex m_data;
    std::vector<std::uint32_t> m_before;   // live records before each counted block; one more entry
    std::vector<std::uint32_t> m_prints;   // each counted block's deleted offsets' fingerprint
    std::vector<std::uint32_t> m_appended; // our appends, in order
    std::vector<std::uint8_t> m_seed;      // set once before any look-up
    std::vector<std::uint32_t> m_seedLive; // the live records among them, until block 0 is counted
    // Our own deletes among the seeded records, ascending: a re-read takes the seed for
    // those records, not the file, so it must take our marks from here (under m_data).
    std::vector<std::uint16_t> m_seedMarks;
    mutable std::vector<Cached> m_cache; // at most kCachedBlocks
    mutable std::vector<Kept> m_kept;    // by block; read again unlike they were counted
    mutable std::uint64_t m_clock = 0;
    std::size_t m_reached = SIZE_MAX; // the block reach() keeps cached for forget
    std::optional<Error> m_error;     // counting
    mutable std::optional<Error> m_lookupError;
    std::atomic<bool> m_complete{false};
};

} // namespace dbase
