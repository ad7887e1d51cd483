/*
 * Opens a table's memo file, works out its format from the header, and fetches single memos by
 * block number. Opening settles the format and block size once; each later read relies on them to
 * turn a block number into a byte offset and to choose how the memo's end is found. A refused
 * write open falls back to reading, with the reason kept for the caller. Bytes that contradict the
 * format come back as damage errors that carry an offset.
 */
#include "MemoFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "Damage.h"
#include "write/WriteRefusal.h"
#include "dbase/FileLayout.h"
#include "dbase/LittleEndian.h"
#include "dbase/Try.h"

namespace dbase {

using namespace layout;

Result<MemoFile> MemoFile::open(FileSystem& fs, const std::filesystem::path& path, bool writable)
{
    MemoFile memo;
    memo.path = path;
    // Starts out as an error so that the read-only open below runs both when no write was asked
    // for and when the write open was refused.
    Result<std::unique_ptr<File>> file = tl::unexpected(Error{});
    if (writable) {
        file = fs.open(path, OpenMode::ReadWrite);
        if (!file) {
            const int err = file.error().osError;
            memo.writeRefused = writeRefusal(err, path.filename().string());
            // EISDIR and EINVAL go on to the read-only open, whose own failure with either is
            // reported as damage rather than as an I/O error.
            if (!memo.writeRefused && err != EISDIR && err != EINVAL)
                return tl::unexpected(ioError("Opening the memo file " + path.filename().string() + " failed",
                                              err ? err : EIO, path.filename().string()));
            writable = false;
        }
    }
    if (!file || !*file)
        file = fs.open(path, OpenMode::Read);
    if (!file) {
        if (file.error().osError == EINVAL || file.error().osError == EISDIR)
            return tl::unexpected(damage(path, ReasonId::MemoNotAFile, 0, "it is not a regular file"));
        return tl::unexpected(ioError("Opening the memo file " + path.filename().string() + " failed",
                                      file.error().osError ? file.error().osError : EIO, path.filename().string()));
    }
    memo.file = FileHandle(std::move(*file));
    memo.writable = writable && memo.file.writable();
    HV_TRY(size, memo.file.size());
    memo.sizeAtOpen = size;

    std::uint8_t header[kMemoHeaderSize];
    HV_TRY(n, memo.file.readAt(0, header, kMemoHeaderSize));
    // A file of 10 bytes fails here with offset 10, the point where its header breaks off.
    if (n < kMemoHeaderSize)
        return tl::unexpected(damageWith(path, ReasonId::MemoHeaderSize, n, {std::to_string(n)}));
    memo.headerNextFree = loadLe32(header + kMemoNextFree);
    // dBASE IV/5 keeps its block size at bytes 20-21; dBASE III leaves them zero and always
    // uses 512-byte blocks.
    const std::uint16_t blockSize = loadLe16(header + kMemoBlockSize);
    if (blockSize == 0) {
        memo.flavour = MemoFlavour::DBase3;
        memo.blockSize = kDbase3MemoBlock;
    } else {
        memo.flavour = MemoFlavour::DBase4;
        memo.blockSize = blockSize;
    }
    return memo;
}

Result<MemoFile::Bytes> MemoFile::read(std::uint64_t block, std::size_t limit) const
{
    // The size is asked for at each call, not taken from sizeAtOpen, so memos added since the open
    // are within range.
    HV_TRY(size, file.size());
    const std::uint64_t start = block * blockSize; // block < 1e10 and blockSize < 65536: no overflow
    if (block == 0 || start >= size)
        return tl::unexpected(damageWith(path, ReasonId::MemoBlockRange, start, {std::to_string(block)}));
    Bytes memo;
    if (flavour == MemoFlavour::DBase4) {
        std::uint8_t head[kMemoBlockHeaderSize];
        HV_TRY(n, file.readAt(start, head, sizeof head));
        if (n < sizeof head || head[0] != 0xFF || head[1] != 0xFF || head[2] != 0x08 || head[3] != 0x00)
            return tl::unexpected(damageWith(path, ReasonId::MemoBlockHeader, start, {std::to_string(block)}));
        const std::uint32_t length = loadLe32(head + kMemoBlockLength);
        // The length counts the 8 header bytes: 20 means 12 bytes of text, and anything under 8
        // would wrap the subtraction below.
        if (length < kMemoBlockHeaderSize || start + length > size)
            return tl::unexpected(damageWith(path, ReasonId::MemoLength, start + kMemoBlockLength,
                                             {std::to_string(block), std::to_string(length)}));
        const std::uint64_t text = length - kMemoBlockHeaderSize;
        memo.cut = text > limit;
        memo.bytes.resize(std::size_t(memo.cut ? limit : text));
        HV_TRY(got, file.readAt(start + kMemoBlockHeaderSize, memo.bytes.data(), memo.bytes.size()));
        // A read that returns fewer bytes than asked shortens the text, so no zero filler is left
        // at its end.
        memo.bytes.resize(got);
        return memo;
    }
    // dBASE III: the text runs to the first 0x1A, read a few blocks at a time. A file with
    // no end mark (or a sparse one) is read no further than the limit.
    std::uint64_t at = start;
    char chunk[8 * kDbase3MemoBlock];
    std::string& text = memo.bytes;
    while (at < size) {
        HV_TRY(n, file.readAt(at, chunk, sizeof chunk));
        if (n == 0)
            break;
        const char* end = static_cast<const char*>(std::memchr(chunk, kEndOfFile, n));
        const std::size_t take = end ? std::size_t(end - chunk) : n;
        // text never outgrows limit, so the subtraction cannot wrap. With a limit of 5000 and no
        // end mark, the first 4096 bytes leave room for 904, and the next full chunk is cut to
        // those. A memo of exactly limit bytes is not marked as cut.
        if (take > limit - text.size()) {
            text.append(chunk, limit - text.size());
            memo.cut = true;
            return memo;
        }
        text.append(chunk, take);
        if (end)
            return memo;
        at += n;
    }
    return memo; // no terminator before the end of the file: the text is what there is
}

} // namespace dbase
