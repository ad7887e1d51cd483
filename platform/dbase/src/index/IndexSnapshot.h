#pragma once
// What a check of an index against its table reads without holding the lock every post
// takes (a walk of a large index takes longer than a writer waits for it): the bytes every
// post changes, looked at before and after the check. The same bytes, and no writer holding
// the lock at either look, and no post came between: what the check read is one state of
// the table and its index. A post changes the journal's head (its sequence number), the
// table's header or size, or the index's header, size or a tag's header (every change of a
// tag switches its header to a new root).
#include <cstdint>
#include <filesystem>
#include <vector>

#include "file/FileSystem.h"
#include "dbase/Error.h"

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

} // namespace dbase::mdx
