#pragma once
// The bytes of a table's journal (Journal.h has the rules it serves) and the settling of one
// that a cut left: the files a post writes, each with its size before and after the post,
// and every byte range the post writes: where the file held it already, the bytes before and
// after the post; past the file's old end, a digest of each sector-sized piece of what the
// post writes (memo blocks and index pages that make a file longer are not copied).
//
// Layout, little-endian:
//   0   4  "HVJN"; a 0 over the first byte clears the journal (nothing pending)
//   4   1  version (1)
//   5   8  sequence number: one more than the journal's last (the bytes 5 to 12 stay when
//          the journal is cleared)
//   13  1  the post: 1 update, 2 append, 3 deletion, 4 the index's housekeeping at close
//   14  4  its record, from 1 (0: none)
//   18  1  files (1 to 8), each:
//            1  role: 0 the table, 1 its memo file, 2 its production index, 3 another index
//            1  name length (1 to 255), then the name (a file of the table's folder)
//            8  size before the post, 8 size after it (never smaller)
//   ..  4  ranges, each:
//            1  file (its place in the list above), 8 offset, 4 length (at least 1)
//            .. the range's part below the size before the post: its bytes before the post,
//               then the post's
//            .. 8 a piece: the digest of the post's bytes in each piece of the range's part
//               past the size before the post, split at every multiple of 512
//          Ranges of one file come in order and neither overlap nor touch.
//   ..  8  FNV-1a (64 bits) of every byte before it
// The record runs from byte 0 to its checksum; bytes after it are what a longer record left.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "FileSystem.h"

namespace dbase {

enum class JournalRole : std::uint8_t { Table = 0, Memo = 1, ProductionIndex = 2, OtherIndex = 3 };
enum class PostKind : std::uint8_t { Update = 1, Append = 2, Delete = 3, IndexHousekeeping = 4 };

struct JournalRecord {
    struct FileEntry {
        JournalRole role = JournalRole::Table;
        std::string name;
        std::uint64_t sizeBefore = 0;
        std::uint64_t sizeAfter = 0;
    };
    struct Range {
        std::uint8_t file = 0;
        std::uint64_t offset = 0;
        std::uint32_t length = 0;
        std::vector<std::uint8_t> before; // the part below the file's size before the post
        std::vector<std::uint8_t> after;  // the post's bytes there
        std::vector<std::uint64_t> added; // a digest per piece past that size
    };
    std::uint64_t sequence = 0;
    PostKind kind = PostKind::Update;
    std::uint32_t record = 0;
    std::vector<FileEntry> files;
    std::vector<Range> ranges;

    static constexpr std::size_t kHeadBytes = 13; // magic, version, sequence
    static constexpr std::size_t kMaxFiles = 8;
    static constexpr std::uint64_t kSector = 512;
    static constexpr std::size_t kMaxBytes = std::size_t(64) << 20;

    std::vector<std::uint8_t> encode() const;
    // nullopt unless the bytes start with one whole record that keeps every rule above.
    static std::optional<JournalRecord> decode(std::span<const std::uint8_t> bytes);
    // What a journal's first bytes say: whether a record may be pending (its magic is whole),
    // and the sequence number (of a cleared journal too); nullopt for bytes of no journal.
    struct Head {
        bool pending = false;
        std::uint64_t sequence = 0;
    };
    static std::optional<Head> head(std::span<const std::uint8_t> bytes);
    static void clearedHead(std::uint8_t& first) { first = 0; }

    // The pieces of [offset, offset + length) past sizeBefore: [from, to) for each, in order.
    static void forEachAddedPiece(std::uint64_t offset, std::uint64_t length, std::uint64_t sizeBefore,
                                  const std::function<void(std::uint64_t, std::uint64_t)>& piece);
    static std::uint64_t digest(std::span<const std::uint8_t> bytes);
};

// What settling a record found and did.
struct Settled {
    enum class Outcome {
        NothingWritten, // every range as before the post: nothing to do
        Complete,       // every range as after it: the post stands
        Undone,         // a mix: every range put back as before
        Changed,        // a range holds what neither the post nor the state before it had
    };
    Outcome outcome = Outcome::NothingWritten;
    std::string file; // Changed: the file that no longer fits the record
};

// Puts every range's old bytes back and cuts each file to its size before the post, then
// syncs each when durable; files[i] is the record's file i. Tries every file even when one
// fails, and gives the first failure.
Result<void> undoRecord(const JournalRecord& record, std::span<File* const> files, bool durable);

// Settles a record: opens each file it names (nullptr: the file is not there), checks that
// every range holds a mix of its bytes from before the post and the post's bytes (byte by
// byte where the file had them; past its old end, each piece the post's, zeros or not there,
// and the last piece there perhaps cut short, as a write that stopped part-way leaves it),
// and that no file is shorter than before the post or longer than after it; then, unless
// every range is as after the post (or as before it), writes back every range's old bytes,
// cuts each file to its size before the post and syncs it (when durable). A file that no
// longer fits changes nothing at all. An error when a file cannot be read or written.
Result<Settled> settleRecord(const JournalRecord& record,
                             const std::function<Result<File*>(const JournalRecord::FileEntry&)>& open, bool durable);

} // namespace dbase
