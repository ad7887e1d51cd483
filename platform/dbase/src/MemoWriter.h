#pragma once
// Appends memo text to a memo file as new blocks in the file's own flavour. Blocks are
// never reused or rewritten: a record that still points at the old text (ours before the
// record is written, or another program's) keeps reading it intact.
#include <cstdint>
#include <string>
#include <string_view>

#include "FileSystem.h"
#include "PostUndo.h"
#include "dbase/Error.h"
#include "dbase/Table.h"

namespace dbase {

struct MemoFileInfo {
    File* file = nullptr;
    MemoFlavour flavour = MemoFlavour::None;
    std::uint32_t blockSize = 512;
    std::string name; // for messages
    bool durable = true;
};

// Writes text (already in the table's code page) and returns its first block number.
// Order: the blocks, flushed; then the header's next-free pointer, flushed. The next free
// block is the larger of the header's and the file's size in blocks, so a stale header
// never leads us over live blocks. Both writes go through the post's undo, which also keeps
// the memo header's lock until the post is over.
Result<std::uint32_t> appendMemo(const MemoFileInfo& memo, std::string_view text, PostUndo& undo);

// The bytes of a fresh memo file's header block (the file is one block long).
std::string memoFileHeader(MemoFlavour flavour, std::uint32_t blockSize, std::string_view baseName);

} // namespace dbase
