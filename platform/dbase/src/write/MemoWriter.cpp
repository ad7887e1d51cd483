/*
 * Lays out memo text as zero-padded blocks past everything a memo file already holds, and builds
 * the header of a new memo file. An append reads the next-free pointer and the size through the
 * staged view, picks the first block from them, then stages the blocks and the raised pointer
 * together. Both checks on the header and on room come before the first staged write, so a refused
 * append leaves the staged bytes as they were.
 */
#include "MemoWriter.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "dbase/FileLayout.h"
#include "dbase/LittleEndian.h"
#include "dbase/Narrow.h"
#include "dbase/Try.h"

namespace dbase {

using namespace layout;

Result<std::uint32_t> appendMemo(const MemoFileInfo& memo, std::string_view text, StagedFile& file)
{
    // The block size divides below, so zero has to be refused here.
    if (memo.flavour == MemoFlavour::None || memo.blockSize == 0)
        return fail(ErrorCode::ReadOnly, ReasonId::MemoNotWritable, "The table has no writable memo file.");
    const std::uint64_t blockSize = memo.blockSize;

    // III: text, then 1A 1A. IV/5: FF FF 08 00, the length counting those 8 bytes, the text,
    // then 1F, where readers that take the length as the text's length stop.
    std::vector<std::uint8_t> block;
    if (memo.flavour == MemoFlavour::DBase3) {
        block.assign(text.begin(), text.end());
        block.push_back(kEndOfFile);
        block.push_back(kEndOfFile);
    } else {
        block = {0xFF, 0xFF, 0x08, 0x00, 0, 0, 0, 0};
        // A text of 5 bytes stores 13; the closing 0x1F is not counted.
        storeLe32(block.data() + kMemoBlockLength, static_cast<std::uint32_t>(text.size() + kMemoBlockHeaderSize));
        block.insert(block.end(), text.begin(), text.end());
        block.push_back(0x1F);
    }
    // Rounds up to whole blocks: with 512-byte blocks, a dBASE III text of 511 bytes makes 513
    // with its two end marks and takes 2 blocks, padded to 1024 bytes.
    const std::uint64_t blocks = (block.size() + blockSize - 1) / blockSize;
    block.resize(narrow<std::size_t>(blocks * blockSize), 0);

    std::uint8_t header[4] = {};
    HV_TRY(got, file.readAt(0, header, sizeof header));
    if (got != sizeof header)
        return fail(ErrorCode::ReadOnly, ReasonId::MemoNoHeader, "The memo file " + memo.name + " has no header.");
    HV_TRY(size, file.size());
    std::uint64_t next = loadLe32(header + kMemoNextFree);
    // A partly filled last block counts as taken: a file of 1000 bytes with 512-byte blocks gives
    // block 2, even when the header says 1.
    next = std::max<std::uint64_t>(next, (size + blockSize - 1) / blockSize);
    next = std::max<std::uint64_t>(next, 1);
    // The raised pointer must still fit the header's 32-bit field.
    if (next + blocks > 0xFFFFFFFFull)
        return fail(ErrorCode::Io, ReasonId::MemoFull, "The memo file " + memo.name + " is full.",
                    {std::filesystem::path(memo.name).filename().string()});

    file.write(next * blockSize, block);
    storeLe32(header + kMemoNextFree, static_cast<std::uint32_t>(next + blocks));
    file.write(0, header);
    return static_cast<std::uint32_t>(next);
}

std::string memoFileHeader(MemoFlavour flavour, std::uint32_t blockSize, std::string_view baseName)
{
    std::string header(std::max<std::size_t>(blockSize, kMemoHeaderSize), '\0');
    // blockSize must not be zero. The first free block comes after all the header's bytes, which
    // may span several small blocks.
    const std::uint32_t headerBlocks = static_cast<std::uint32_t>(header.size() / blockSize);
    storeLe32(header.data() + kMemoNextFree, headerBlocks);
    if (flavour == MemoFlavour::DBase3)
        header[kMemoVersion] = 0x03;
    if (flavour == MemoFlavour::DBase4) {
        // The table's base name (8 characters at most), a version mark, then the block size.
        for (std::size_t i = 0; i < kMemoBaseNameSize && i < baseName.size(); ++i)
            header[kMemoBaseName + i] = baseName[i];
        header[kMemoVersionMark] = 0x02;
        header[kMemoVersionMark + 1] = 0x01;
        storeLe16(header.data() + kMemoBlockSize, static_cast<std::uint16_t>(blockSize));
    }
    return header;
}

} // namespace dbase
