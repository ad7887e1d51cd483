#pragma once
// A production index (.mdx): its file header, tag table and tag headers, read from untrusted
// bytes and checked once, so the B-tree code can rely on the numbers it takes from them.
//
// Layout (offsets in bytes; "page" is a 512-byte unit, a node block is one or more pages):
//   file header  0 version, 1-3 created YYMMDD, 4-19 table name, 20 pages per block (u16),
//                22 bytes per block (u16), 24 production flag, 25 tag slots, 26 tag entry
//                length, 28 tags in use (u16), 32 page count (u32), 36 first free page (u32),
//                44-46 last update YYMMDD; the rest of 0-543 is unused.
//   tag table    from 544, 32 bytes a tag: 0 tag header page (u32), 4-14 name, 15 key format,
//                16/17/18 left/right/parent in the tree of tag names (1-based, 0 none),
//                19 always 2, 20 key type.
//   tag header   one block at its page: 0 root page, 4 pages the tag's nodes use, 8 key format
//                (0x08 descending, 0x40 unique), 9 key type, 12 key length, 14 keys per block,
//                16 secondary key type, 18 item length, 20 serial number, 23 unique flag,
//                24 key expression (NUL-terminated), 245 has FOR, 246 has keys,
//                248 first leaf, 252 last leaf, 257-259 date, 480 1 for a one-field key,
//                762 FOR expression.
//   node         0 entry count (u32), 4-7 unused (the next link in a free block), then from 8
//                entries of item length: [u32 pointer][key]. A leaf's pointer is the 1-based
//                record number; an interior node's is a child page, its key the last key of
//                that child's subtree, and the pointer after the last entry is the right-most
//                child. A leaf has 0 there.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "IndexIo.h"
#include "IndexKey.h"
#include "dbase/Error.h"
#include "dbase/LittleEndian.h"

namespace dbase::mdx {

inline constexpr std::uint32_t kPageSize = 512;
inline constexpr std::uint32_t kHeaderPages = 4; // file header and tag table
inline constexpr std::size_t kFileHeaderSize = 544;
inline constexpr std::size_t kTagTableOffset = 544;
inline constexpr std::size_t kTagEntrySize = 32;
inline constexpr std::size_t kMaxTags = 47;           // 544 + 47 * 32 = 2048
inline constexpr std::uint32_t kNewBlockBytes = 1024; // what we write in new indexes
inline constexpr std::uint32_t kMaxBlockBytes = 32768;
inline constexpr int kMaxDepth = 32;
inline constexpr std::size_t kNodeHeaderSize = 8;
inline constexpr std::size_t kTagHeaderBytes = 1024; // a tag header reaches byte 1023

namespace FileOffset {
inline constexpr std::size_t kVersion = 0;
inline constexpr std::size_t kCreated = 1;
inline constexpr std::size_t kTableName = 4; // 16 bytes
inline constexpr std::size_t kPagesPerBlock = 20;
inline constexpr std::size_t kBlockBytes = 22;
inline constexpr std::size_t kProduction = 24;
inline constexpr std::size_t kTagSlots = 25;
inline constexpr std::size_t kTagEntryLength = 26;
inline constexpr std::size_t kTagsInUse = 28;
inline constexpr std::size_t kMarker = 31;
inline constexpr std::size_t kPageCount = 32;
inline constexpr std::size_t kFirstFree = 36;
inline constexpr std::size_t kUpdated = 44;
} // namespace FileOffset

namespace TagEntryOffset {
inline constexpr std::size_t kHeaderPage = 0;
inline constexpr std::size_t kName = 4; // 11 bytes
inline constexpr std::size_t kKeyFormat = 15;
inline constexpr std::size_t kLeft = 16;
inline constexpr std::size_t kRight = 17;
inline constexpr std::size_t kParent = 18;
inline constexpr std::size_t kMarker = 19;
inline constexpr std::size_t kKeyType = 20;
} // namespace TagEntryOffset

namespace TagOffset {
inline constexpr std::size_t kRoot = 0;
inline constexpr std::size_t kPagesUsed = 4;
inline constexpr std::size_t kKeyFormat = 8;
inline constexpr std::size_t kKeyType = 9;
inline constexpr std::size_t kMarker = 11;
inline constexpr std::size_t kKeyLength = 12;
inline constexpr std::size_t kKeysPerBlock = 14;
inline constexpr std::size_t kSecondaryType = 16;
inline constexpr std::size_t kItemLength = 18;
inline constexpr std::size_t kSerial = 20;
inline constexpr std::size_t kUnique = 23;
inline constexpr std::size_t kKeyExpression = 24;
inline constexpr std::size_t kKeyExpressionSpace = 221; // to byte 244, NUL included
inline constexpr std::size_t kHasFilter = 245;
inline constexpr std::size_t kHasKeys = 246;
inline constexpr std::size_t kFirstLeaf = 248;
inline constexpr std::size_t kLastLeaf = 252;
inline constexpr std::size_t kDate = 257;
inline constexpr std::size_t kFieldKey = 480;
inline constexpr std::size_t kForExpression = 762; // to byte 1023, NUL included
inline constexpr std::size_t kForExpressionSpace = kTagHeaderBytes - kForExpression;
} // namespace TagOffset

inline constexpr std::uint8_t kFormatDescending = 0x08;
inline constexpr std::uint8_t kFormatUnique = 0x40;

struct FileHeader {
    std::uint16_t pagesPerBlock = 0;
    std::uint32_t blockBytes = 0;
    std::uint16_t tagsInUse = 0;
    std::uint32_t pageCount = 0;
    std::uint32_t firstFree = 0;
    std::vector<std::uint8_t> raw; // the first page as read; kept for writes
};

struct Tag {
    // From the tag table.
    std::string name; // as stored, NULs and trailing spaces dropped
    std::uint32_t headerPage = 0;
    std::uint8_t left = 0, right = 0, parent = 0;
    // From the tag header.
    KeyType keyType = KeyType::Character;
    std::uint32_t rootPage = 0;
    std::uint32_t pagesUsed = 0;
    std::uint8_t keyFormat = 0;
    bool descending = false;
    bool unique = false;
    std::uint16_t keyLength = 0;
    std::uint16_t keysPerBlock = 0;
    std::uint16_t itemLength = 0;
    std::uint8_t serial = 0;
    std::string keyExpression; // in the table's code page, as stored
    bool hasFilter = false;
    std::string forExpression; // empty without a FOR clause
    bool hasKeys = false;
    std::uint32_t firstLeaf = 0;
    std::uint32_t lastLeaf = 0;
    std::vector<std::uint8_t> rawHeader; // the tag header's first page as read; kept for writes

    KeyOrder order() const { return {keyType, descending}; }
    // Entries a node may hold: a leaf up to keysPerBlock; an interior node also needs room
    // for its right-most pointer.
    std::size_t leafCapacity(std::uint32_t blockBytes) const;
    std::size_t interiorCapacity(std::uint32_t blockBytes) const;
};

class MdxFile {
public:
    // Reads and checks the file header, the tag table and every tag header. The nodes are
    // read later, each checked as it is read. The first `prefetch` bytes of the file (at most
    // kMaxPrefetch) are read at once, and tag headers that lie inside them are taken from
    // there (prefetchFor() of the file read before gives the bytes its headers need).
    static constexpr std::size_t kMaxPrefetch = 64 * 1024;
    static Result<MdxFile> read(IndexIo& io, std::size_t prefetch = 0);
    std::size_t prefetchFor() const;

    IndexIo& io() const { return *m_io; }
    const std::filesystem::path& path() const { return m_io->path(); }
    const FileHeader& header() const { return m_header; }
    FileHeader& header() { return m_header; }
    const std::vector<Tag>& tags() const { return m_tags; }
    std::vector<Tag>& tags() { return m_tags; }
    std::uint64_t fileSize() const { return m_fileSize; }
    void setFileSize(std::uint64_t size) { m_fileSize = size; }

    // The tag of that name (case-insensitive), or nullptr.
    const Tag* findTag(std::string_view name) const;

    // A page a node may live at: past the header pages, inside the page count, not a tag
    // header. at names the byte that held the page number, for the error.
    Result<void> checkNodePage(std::uint32_t page, std::uint64_t at) const;
    bool isTagHeaderPage(std::uint32_t page) const;
    bool isRootPage(std::uint32_t page) const;

    // The tag header's first page with the changing fields (root, pages used, serial, has
    // keys, first and last leaf) written into the bytes that were read.
    std::vector<std::uint8_t> tagHeaderPage(const Tag& tag) const;

private:
    // The tag table's entry index (from 0) and the tag header it leads to, checked; head: the
    // file's first bytes as read.
    Result<Tag> readTag(std::span<const std::uint8_t> head, std::size_t index) const;
    IndexIo* m_io = nullptr;
    FileHeader m_header;
    std::vector<Tag> m_tags;
    std::uint64_t m_fileSize = 0;
};

// A tag's definition as the index holds it: what a rebuild keeps of the tag. Everything else
// (the key type and length, which the expression gives; item length, keys per block, root,
// trees, free chain and page count) a rebuild works out afresh.
struct StoredTagDefinition {
    std::string name;
    std::string keyExpression; // in the table's code page, as stored
    std::string forExpression; // empty for none
    bool descending = false;
    bool unique = false;
};

// Every tag's definition, from the tag table and the tag headers alone, in the tag table's
// order: the tags the header counts, and those after them whose headers hold a definition.
// Damaged, naming the tag and its rule, only when a definition itself cannot be read (no
// name, a header outside the file, a key or FOR expression without its end).
Result<std::vector<StoredTagDefinition>> readTagDefinitions(IndexIo& io);

} // namespace dbase::mdx
