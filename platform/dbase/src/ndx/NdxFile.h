#pragma once
// The single-key index file of dBASE III (.ndx): 512-byte blocks, block 0 the header.
//
//   header   0  root block (u32)          4  blocks in the file, header included (u32)
//           12  key length (u16)          14  keys a block holds (u16)
//           16  key type (u16): 0 character, 1 number (numbers, and dates as Julian days,
//               both little-endian IEEE doubles of 8 bytes)
//           18  group length (u16): key length + 8, rounded up to a multiple of 4
//           23  unique (u8)               24  key expression, ended by a NUL
//   node     0  entries (u32), then each entry: left child (u32), record number (u32), key
//               (the key length, then zeros to the group length). A leaf's children are 0
//               and its record numbers those of the table (1-based). An interior node has
//               one child more than entries: the rightmost child follows the last entry.
//
// Order: character keys as bytes, numbers by value, equal keys by record number. An interior
// entry's key bounds its left child from above and the child to its right from below: every
// key under it is at or below it, every key to its right at or above it; its record number is
// 0 (readers that find one there take the entry for a record), so the records of one key may
// lie on both sides of it.
//
// Every number read is checked before it is used: a block past the file, a count past what a
// block holds, a key length the type does not give. The reasons are the index reasons of
// the production index (dbase/Reason.h), which name the file.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "index/IndexIo.h"
#include "dbase/Error.h"

namespace dbase::ndx {

inline constexpr std::size_t kBlockSize = 512;
inline constexpr std::size_t kMaxCharacterKey = 100;
inline constexpr std::size_t kNumberKey = 8;
inline constexpr std::size_t kMaxExpression = kBlockSize - 24 - 1;
// Deeper than this, a tree of 2^32 records with two keys a block is not.
inline constexpr std::size_t kMaxDepth = 34;

struct NdxHeader {
    std::uint32_t root = 0;
    std::uint32_t blocks = 0; // the file's blocks, the header's own included
    std::uint16_t keyLength = 0;
    std::uint16_t keysPerBlock = 0;
    bool numeric = false;
    std::uint16_t groupLength = 0;
    bool unique = false;
    std::string expression;

    // The most keys a block can hold for a group length (an interior node's rightmost child
    // included).
    static std::uint16_t keysFitting(std::uint16_t groupLength);
    static std::uint16_t groupFor(std::uint16_t keyLength);
};

// The header of io, checked against itself and the file's size.
Result<NdxHeader> readHeader(mdx::IndexIo& io);
std::array<std::uint8_t, kBlockSize> encodeHeader(const NdxHeader& header);
// What a rebuild needs of the header, whatever else in it is damaged: the key expression and
// the unique flag (the rest of the result is not read).
Result<NdxHeader> readDefinition(mdx::IndexIo& io);

struct NdxNode {
    std::uint32_t block = 0;
    bool leaf = true;
    std::vector<std::uint32_t> records;  // one per entry
    std::vector<std::uint8_t> keys;      // keyLength bytes per entry
    std::vector<std::uint32_t> children; // interior: entries + 1; leaf: empty

    std::size_t count() const { return records.size(); }
    std::span<const std::uint8_t> key(std::size_t i, std::size_t keyLength) const
    {
        return std::span(keys).subspan(i * keyLength, keyLength);
    }
};

// Block `block` of io, decoded and checked on its own: the block lies inside the header's
// count and the file, its count fits the block and the header's limit, a leaf's records lie
// in [1, recordCount], an interior node has at least one entry and its children lie inside
// the file and are not the header.
Result<NdxNode> readNode(mdx::IndexIo& io, const NdxHeader& header, std::uint32_t block, std::uint32_t recordCount);
std::array<std::uint8_t, kBlockSize> encodeNode(const NdxHeader& header, const NdxNode& node);

} // namespace dbase::ndx
