#pragma once
// Every byte-range lock the engine takes, in one place.
//
// The locks lie far past any byte a dBASE file can hold (a header of at most 64 KiB and at
// most 2^32 records of at most 64 KiB: below 2^48), so they never cover bytes that readers
// read. On Windows a byte-range lock blocks other handles' reads of the bytes it covers; these
// ranges serve there unchanged. Every lock is one byte.
//
//   table file   base + 0            turnstile for record locks
//                base + 1            the header: record count and date (appends hold it)
//                base + 2            turnstile for the header lock
//                base + 3            the production index: every tag's tree (posts that change a key)
//                base + 4            turnstile for the index lock
//                base + 5            the journal (Journal.h): held by every post from before its
//                                    journal is written until it is cleared, and while a journal
//                                    that a post cut off is settled
//                base + 6            turnstile for the journal lock
//                base + 2^32 + n     record n (0-based physical number), held while it is written
//   memo file    base + 1            the memo header's next free block (appending a memo)
//                base + 2            turnstile for it
//
// A writer never waits for a lock directly: it first takes the lock's turnstile (waiting for
// it), then waits for the lock itself while holding the turnstile, and lets the turnstile go
// as soon as it has the lock. A writer that has just released a lock and asks for it again
// must pass the turnstile, which the waiting writer holds, so waiting writers are served in
// turn instead of losing every race to the releaser.
//
// Order: a post takes at most one lock of each row below, top to bottom, which keeps
// turnstiles and locks free of cycles:
//   record n, or the table header (appends)
//   the journal
//   the production index
//   the memo header (held only while a memo's blocks are allocated and written)
#include <cstdint>

namespace dbase {

struct LockRange {
    std::uint64_t start = 0;
    std::uint64_t length = 1;
    std::uint64_t turnstile = 0; // the byte a writer holds while it waits for this range
};

namespace locks {

inline constexpr std::uint64_t kBase = std::uint64_t(1) << 62;
static_assert(kBase > 0xFFFFull + 0xFFFFFFFFull * 0xFFFFull, "locks must lie past every data byte");
static_assert(kBase + (std::uint64_t(1) << 33) < (std::uint64_t(1) << 63), "offsets must fit a signed 64-bit offset");

inline constexpr LockRange header{kBase + 1, 1, kBase + 2};
inline constexpr LockRange index{kBase + 3, 1, kBase + 4};
inline constexpr LockRange journal{kBase + 5, 1, kBase + 6};
inline constexpr LockRange memoHeader{kBase + 1, 1, kBase + 2};

inline constexpr LockRange record(std::uint32_t physical)
{
    return {kBase + (std::uint64_t(1) << 32) + physical, 1, kBase + 0};
}

} // namespace locks
} // namespace dbase
