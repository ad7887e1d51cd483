#pragma once
// What a check of an index against its table reads without holding the lock every post
// takes (a walk of a large index takes longer than a writer waits for it): the bytes every
// post changes, looked at before and after the check. The same bytes, and no writer holding
// the lock at either look, and no post came between: what the check read is one state of
// the table and its index. A post changes the journal's head (its sequence number), the
// table's header or size, or the index's header, size or a tag's header (every change of a
// tag switches its header to a new root).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <thread>
#include <vector>

#include "file/FileSystem.h"
#include "file/Journal.h"
#include "dbase/Error.h"
#include "dbase/Try.h"

namespace dbase::mdx {

struct IndexSnapshot {
    bool writerPosting = false; // the journal lock was held when it was taken
    std::vector<std::uint8_t> bytes;
    bool sameStateAs(const IndexSnapshot& other) const
    {
        return !writerPosting && !other.writerPosting && bytes == other.bytes;
    }
};

// table: an open of the table file (read-only will do); real: its path, links resolved.
Result<IndexSnapshot> takeSnapshot(const File& table, const std::filesystem::path& real,
                                   const std::filesystem::path& mdx);

// A check beside writers: check(false) runs between two looks (each an IndexSnapshot), and
// its answer counts when both show one state. A few tries; then, when a check is quick,
// check(true) under the journal lock, which writers wait for as they wait for each other;
// else busy(): "being written, try again", never damage that is not there.
template <typename T, typename Look, typename Check, typename Busy>
Result<T> checkBesideWriters(File& table, Look look, Check check, Busy busy)
{
    constexpr int kTries = 3;
    constexpr auto kPause = std::chrono::milliseconds(30);
    constexpr auto kShortHold = std::chrono::milliseconds(250);
    auto took = std::chrono::steady_clock::duration::max();
    for (int attempt = 0; attempt < kTries; ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(kPause * attempt);
        HV_TRY(before, look());
        const auto start = std::chrono::steady_clock::now();
        Result<T> answer = check(false);
        took = std::chrono::steady_clock::now() - start;
        HV_TRY(after, look());
        if (before.sameStateAs(after))
            return answer;
    }
    if (table.writable() && took < kShortHold) {
        if (auto lock = Journal::lock(table))
            return check(true);
    }
    return busy();
}

} // namespace dbase::mdx
