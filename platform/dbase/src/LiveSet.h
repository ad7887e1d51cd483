#pragma once
// The table's live (not deleted) records, found block by block from the records' flag bytes:
// no block at open (only the first records' flags that came with the header, see seed), then
// by the provider's background pass or as look-ups need them. What is
// kept is a summary per block of kBlock records (the live records before it, the offsets of
// its deleted ones), so finding a row never reads more than the one block it is in, and the
// memory is a few bytes per block plus two per deleted record. Blocks are found in file
// order: the live records found so far are always the first ones, and a row once found stays
// the record it is whatever the file says later.
//
// A block whose flags cannot be read (an I/O error) is not guessed at: finding stops before
// it, as if the table ended there, and error() says why; the next look-up that needs it
// reads it again, so an error that has passed heals and one that stays is reported to that
// look-up's caller.
//
// Thread-safe: one thread may scan (the background pass) while another looks records up and
// keeps the set in step with its own posts. Once every block is found, look-ups take no lock
// (several threads may look up at once), and forget/add must not run beside them.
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

    // Finds the next block's live records; false once none is left to find, or when the
    // block could not be read (see error()).
    bool scanNext();
    bool complete() const { return m_complete.load(std::memory_order_acquire); }
    // Why the next block's flags could not be read when they were last tried: the records
    // from there on are not found (count and find stop before them) until a later try
    // reads them. nullopt when no read failed or the last try succeeded.
    std::optional<Error> error() const;

    // Exact: finds what is left first (the records before an unreadable block: error()).
    std::uint32_t count();
    // Never waits: the live records found, every record not yet looked at, our appends.
    std::uint32_t estimate() const;
    // The physical number of the liveIndex-th live record, finding blocks as far as needed;
    // nullopt past the last one.
    std::optional<std::uint32_t> find(std::uint32_t liveIndex);
    // The same from the blocks found so far, never reading; pending is set when the record
    // may be among those not looked at yet (and left false when it is found or is none).
    std::optional<std::uint32_t> findKnown(std::uint32_t liveIndex, bool& pending) const;

    // Finds blocks up to the one holding this record: before our own delete marks it, so
    // that the set counted at open still holds it for forget.
    void reach(std::uint32_t physical);
    // In step with our own posts: a deleted record leaves the set, an appended one (past
    // every record counted at open) joins it at the end.
    void forget(std::uint32_t liveIndex);
    void add(std::uint32_t physical);

    // Heap bytes the summary holds.
    std::size_t memoryBytes() const;

private:
    struct Block {
        std::vector<std::uint16_t> deleted; // offsets in the block, ascending
        std::uint32_t records = 0;          // kBlock but for the last one
    };
    // Under m_data.
    std::uint64_t foundLive() const { return m_before.back(); }
    std::uint32_t physicalIn(std::size_t block, std::uint32_t liveOffset) const;
    // With every block found.
    std::optional<std::uint32_t> findFound(std::uint32_t liveIndex) const;
    // nullopt when the flags could not be read (error says why).
    std::optional<Block> readBlock(std::size_t index, std::optional<Error>& error) const;
    // Adds blocks found in order after those found already, stopping at the first that
    // could not be read (error, nullopt to clear an earlier one); false once all are found
    // or one could not be.
    bool publish(std::vector<std::optional<Block>>& blocks, const std::optional<Error>& error);
    // Finds every block left (count()).
    void scanRest();

    const FlagReader m_reader;
    const std::uint32_t m_records;  // counted at open
    const std::size_t m_blockCount; // blocks of m_records

    std::mutex m_scan; // one scanner at a time
    mutable std::mutex m_data;
    std::vector<Block> m_blocks;          // the blocks found, in order
    std::vector<std::uint64_t> m_before;  // live records before each block; one more entry
    std::vector<std::uint32_t> m_appended; // our appends, in order
    std::vector<std::uint8_t> m_seed;      // set once before any look-up
    std::vector<std::uint32_t> m_seedLive; // the live records among them
    std::optional<Error> m_error;
    std::atomic<bool> m_complete{false};
};

} // namespace dbase
