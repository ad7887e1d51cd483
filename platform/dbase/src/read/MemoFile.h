#pragma once
// A memo file (.dbt) beside a table: dBASE III (512-byte blocks, text ends at 0x1A) or
// dBASE IV/5 (block size in the file's header, each memo a block header FF FF 08 00 and a
// length that counts those 8 bytes).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "file/BesideFiles.h"
#include "file/FileHandle.h"
#include "dbase/Table.h"

namespace dbase {

struct MemoFile {
    FileHandle file;
    bool writable = false;
    // Why the system would not open it for writing when the table asked to write (the
    // memo file is then open for reading only).
    std::optional<ReadOnlyReason> writeRefused;
    MemoFlavour flavour = MemoFlavour::None;
    std::uint32_t blockSize = 512;
    std::uint32_t headerNextFree = 0; // the header's next free block, as read at open
    std::uint64_t sizeAtOpen = 0;
    std::filesystem::path path;

    // Opens and identifies the memo file; Damaged when its header makes no sense.
    static Result<MemoFile> open(FileSystem& fs, const std::filesystem::path& path, bool writable);

    // The bytes of the memo starting at block (not decoded), no more than limit of them: a
    // longer memo comes back cut, and nothing past the limit is read or allocated, whatever
    // length its header claims. Damaged when the block lies outside the file or its header
    // is wrong.
    struct Bytes {
        std::string bytes;
        bool cut = false; // the memo holds more than limit bytes
    };
    Result<Bytes> read(std::uint64_t block, std::size_t limit) const;
};

} // namespace dbase
