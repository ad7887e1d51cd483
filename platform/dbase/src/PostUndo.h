#pragma once
// Every byte range a post writes, noted before it is written, so that a post that fails
// part-way (a full disk, an I/O error, a failed flush) can put the files back as they were
// before it says so: a post reported as failed must leave nothing another reader would show.
// The ranges of a post, in the order written:
//   the memo blocks (past the memo file's end) and the memo header's next-free pointer,
//   the record (for an append with the 0x1A after it), the header's count, the header's date.
// Putting back goes in reverse order: each range's old bytes, and each file cut back to its
// size before the write that made it longer.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "FileLock.h"
#include "FileSystem.h"
#include "dbase/Error.h"

namespace dbase {

class PostUndo {
public:
    PostUndo() = default;
    PostUndo(const PostUndo&) = delete;
    PostUndo& operator=(const PostUndo&) = delete;

    // Writes bytes at offset of file (named name in messages), first noting the bytes there
    // and the file's size. When this fails the range is noted all the same: part of it may
    // have been written.
    Result<void> write(File& file, const std::string& name, std::uint64_t offset,
                       std::span<const std::uint8_t> bytes);

    // Keeps a lock until the post is over, so that nobody writes after our ranges while we
    // may still have to cut them off (the memo file's header lock, taken while appending).
    void hold(FileLock lock);

    bool empty() const { return m_ranges.empty(); }

    // Puts every range back, newest first, and flushes each file when durable. Tries every
    // range even when one fails; the error (rule "write-not-undone", details: the name of the
    // file that could not be put back) says what is left.
    Result<void> undo(bool durable);

private:
    struct Range {
        File* file;
        std::string name;
        std::uint64_t offset;
        std::uint64_t length;          // of the write
        std::vector<std::uint8_t> old; // what the file held there (less where it ended)
        std::uint64_t sizeBefore;      // the file's size before the write
    };
    std::vector<Range> m_ranges;
    std::vector<FileLock> m_locks; // released after the ranges are put back
};

} // namespace dbase
