#pragma once
// Appends memo text to a memo file as new blocks in the file's own flavour. Blocks are
// never reused or rewritten: a record that still points at the old text (ours before the
// record is written, or another program's) keeps reading it intact.
#include <cstdint>
#include <string>
#include <string_view>

#include "file/FileSystem.h"
#include "StagedFile.h"
#include "dbase/Error.h"
#include "dbase/Table.h"

namespace dbase {

struct MemoFileInfo {
    MemoFlavour flavour = MemoFlavour::None;
    std::uint32_t blockSize = 512;
    std::string name; // for messages
};

// Stages text (already in the table's code page) as new blocks and the header's next-free
// pointer past them, and returns its first block number; the post's journal writes both
// (Journal.h). The next free block is the larger of the header's and the file's size in
// blocks (both as staged so far, so that two memos of one post take different blocks), so a
// stale header never leads us over live blocks. The caller holds the memo header's lock
// (locks::memoHeader) until the post is over.
Result<std::uint32_t> appendMemo(const MemoFileInfo& memo, std::string_view text, StagedFile& file);

// The bytes of a fresh memo file's header block (the file is one block long).
std::string memoFileHeader(MemoFlavour flavour, std::uint32_t blockSize, std::string_view baseName);

} // namespace dbase
