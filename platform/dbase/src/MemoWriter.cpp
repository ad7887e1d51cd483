/*
 * Builds a memo entry padded to whole blocks, places it past the end of what the memo file holds,
 * and then moves the next-free pointer in the header. The header's lock is taken before the
 * pointer is read and handed to the post's undo, which also makes both writes; a failure before
 * that hand-over drops the lock on return. Separately, it lays out the header of a fresh memo
 * file.
 */
#include "MemoWriter.h"

#include <filesystem>
#include <vector>

#include "FileLock.h"

namespace dbase {
namespace {

std::uint32_t readLe32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

void putLe32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

} // namespace

Result<std::uint32_t> appendMemo(const MemoFileInfo& memo, std::string_view text, PostUndo& undo)
{
    // A block size of zero must stop here, as the sizes below are divided by it.
    if (!memo.file || memo.flavour == MemoFlavour::None || memo.blockSize == 0)
        return fail(ErrorCode::ReadOnly, ReasonId::MemoNotWritable, "The table has no writable memo file.");
    const std::uint64_t blockSize = memo.blockSize;

    // III: text, then 1A 1A. IV/5: FF FF 08 00, the length counting those 8 bytes, the text,
    // then 1F, where readers that take the length as the text's length stop.
    std::vector<std::uint8_t> block;
    if (memo.flavour == MemoFlavour::DBase3) {
        block.assign(text.begin(), text.end());
        block.push_back(0x1A);
        block.push_back(0x1A);
    } else {
        block = {0xFF, 0xFF, 0x08, 0x00, 0, 0, 0, 0};
        // A text of 5 bytes gives 13; the closing 1F is not counted.
        putLe32(block.data() + 4, static_cast<std::uint32_t>(text.size() + 8));
        block.insert(block.end(), text.begin(), text.end());
        block.push_back(0x1F);
    }
    // Rounds up: at 512 bytes a block, a dBASE III text of 510 bytes fills one block with its two
    // end marks, and 511 bytes need two.
    const std::uint64_t blocks = (block.size() + blockSize - 1) / blockSize;
    block.resize(blocks * blockSize, 0);

    File& file = *memo.file;
    // Two appenders that take this lock cannot read the same next-free number and write over each
    // other.
    auto lock = FileLock::acquire(file, locks::memoHeader, "The memo file " + memo.name +
                                                     " is locked by another user.");
    if (!lock)
        return tl::unexpected(lock.error());
    std::uint8_t header[4] = {};
    auto got = file.readAt(0, header, sizeof header);
    if (!got)
        return tl::unexpected(got.error());
    if (*got != 4)
        return fail(ErrorCode::ReadOnly, ReasonId::MemoNoHeader, "The memo file " + memo.name + " has no header.");
    auto size = file.size();
    if (!size)
        return tl::unexpected(size.error());
    std::uint64_t next = readLe32(header);
    // A partial last block counts as used: 1300 bytes at 512 a block give 3, so writing starts at
    // byte 1536 even when the header says 2.
    next = std::max<std::uint64_t>(next, (*size + blockSize - 1) / blockSize);
    // Block 0 holds the header and is never handed out.
    next = std::max<std::uint64_t>(next, 1);
    // The new pointer must fit the header's 32 bits.
    if (next + blocks > 0xFFFFFFFFull)
        return fail(ErrorCode::Io, ReasonId::MemoFull, "The memo file " + memo.name + " is full.",
                    {std::filesystem::path(memo.name).filename().string()});

    // Held until the post is over: a failed post cuts its blocks off again, which must not
    // take another appender's blocks with them.
    undo.hold(std::move(*lock));
    auto sync = [&]() -> Result<void> { return memo.durable ? file.sync() : Result<void>{}; };
    if (auto w = undo.write(file, memo.name, next * blockSize, block); !w)
        return tl::unexpected(w.error());
    if (auto s = sync(); !s)
        return tl::unexpected(s.error());
    putLe32(header, static_cast<std::uint32_t>(next + blocks));
    if (auto w = undo.write(file, memo.name, 0, header); !w)
        return tl::unexpected(w.error());
    if (auto s = sync(); !s)
        return tl::unexpected(s.error());
    return static_cast<std::uint32_t>(next);
}

std::string memoFileHeader(MemoFlavour flavour, std::uint32_t blockSize, std::string_view baseName)
{
    std::string header(blockSize < 512 ? 512 : blockSize, '\0');
    // A block size of 1024 gives 1; a size of 64 gives 8, as the header still takes 512 bytes. The
    // block size must not be zero.
    const std::uint32_t headerBlocks = static_cast<std::uint32_t>(header.size() / blockSize);
    for (int i = 0; i < 4; ++i)
        header[i] = static_cast<char>(headerBlocks >> (8 * i));
    if (flavour == MemoFlavour::DBase3)
        header[16] = 0x03;
    if (flavour == MemoFlavour::DBase4) {
        // The table's base name (8 characters at most), a version mark, then the block size.
        for (std::size_t i = 0; i < 8 && i < baseName.size(); ++i)
            header[8 + i] = baseName[i];
        header[18] = 0x02;
        header[19] = 0x01;
        header[20] = static_cast<char>(blockSize & 0xFF);
        header[21] = static_cast<char>((blockSize >> 8) & 0xFF);
    }
    return header;
}

} // namespace dbase
