/*
 * Translates between the 512-byte blocks of an .ndx file and the header and node structs.
 * readHeader checks the fields in an order where later tests build on earlier ones, and readNode
 * relies on the checked block count, group length and key limit to keep its offsets inside a
 * block. The encoders write the same layout back without checking it, so they must be given
 * consistent structs. readDefinition stands apart: it takes only the expression and the unique
 * flag, for a header that readHeader may refuse.
 */
#include "NdxFile.h"

#include <algorithm>

#include "read/Damage.h"
#include "dbase/LittleEndian.h"
#include "dbase/Try.h"

namespace dbase::ndx {

namespace {

namespace At {
// Byte offsets in block 0, shared by the readers and encodeHeader so that both sides keep one
// layout; the damage reports use them as positions too.
constexpr std::size_t kRoot = 0, kBlocks = 4, kKeyLength = 12, kKeysPerBlock = 14, kKeyType = 16, kGroup = 18,
                      kUnique = 23, kExpression = 24;
}

std::string number(std::uint64_t v) { return std::to_string(v); }

// The expression at byte 24: up to its NUL, blanks after it not counted.
Result<std::string> expressionOf(const std::filesystem::path& path, std::span<const std::uint8_t> b)
{
    const auto text = b.subspan(At::kExpression);
    const auto end = std::find(text.begin(), text.end(), std::uint8_t(0));
    std::string e(text.begin(), end);
    // Trailing blanks go before the emptiness test, so an expression of blanks alone is refused
    // like an empty one.
    while (!e.empty() && e.back() == ' ')
        e.pop_back();
    // Reaching the end of text means that no NUL was found in the 488 bytes left in the block.
    if (end == text.end() || e.empty())
        return tl::unexpected(
            damage(path, ReasonId::MdxKeyExpression, At::kExpression, "its key expression is empty or has no end"));
    return e;
}

// Block 0, whole.
Result<std::array<std::uint8_t, kBlockSize>> headerBlock(mdx::IndexIo& io)
{
    std::array<std::uint8_t, kBlockSize> b{};
    HV_TRY(got, io.readAt(0, b));
    if (got < kBlockSize)
        return tl::unexpected(damage(io.path(), ReasonId::MdxHeaderShort, got,
                                     "it holds " + number(got) + " bytes, less than its 512-byte header"));
    return b;
}

} // namespace

std::uint16_t NdxHeader::groupFor(std::uint16_t keyLength)
{
    // Adds the 8 bytes of child and record number, then rounds up to a multiple of 4 by adding 3
    // and dividing: a key of 8 gives 16, of 10 gives 20, of 100 gives 108.
    return static_cast<std::uint16_t>((keyLength + 8u + 3u) / 4u * 4u);
}

// The most entries that leave 4 bytes for the count and 4 for the last child: 504 / 16 = 31 for
// number keys, 504 / 108 = 4 for the longest character keys. A group length of 0 gives 0 instead
// of a division by zero.
std::uint16_t NdxHeader::keysFitting(std::uint16_t groupLength)
{
    // The count, the entries, and an interior node's rightmost child.
    return static_cast<std::uint16_t>(groupLength == 0 ? 0 : (kBlockSize - 8) / groupLength);
}

Result<NdxHeader> readHeader(mdx::IndexIo& io)
{
    const auto& path = io.path();
    HV_TRY(b, headerBlock(io));
    HV_TRY(size, io.size());
    NdxHeader h;
    h.root = loadLe32(b.data() + At::kRoot);
    h.blocks = loadLe32(b.data() + At::kBlocks);
    h.keyLength = loadLe16(b.data() + At::kKeyLength);
    h.keysPerBlock = loadLe16(b.data() + At::kKeysPerBlock);
    const std::uint16_t type = loadLe16(b.data() + At::kKeyType);
    h.groupLength = loadLe16(b.data() + At::kGroup);
    h.unique = b[At::kUnique] != 0;
    // The header is one block and the root needs another, so two is the least, even for an empty
    // index.
    if (h.blocks < 2)
        return tl::unexpected(damage(path, ReasonId::MdxPageCount, At::kBlocks,
                                     "it counts " + number(h.blocks) + " blocks, no room for a node"));
    // Multiplied in 64 bits, since a 32-bit product would wrap from 2^23 blocks on and let a huge
    // count pass. A file longer than its count is accepted.
    if (std::uint64_t(h.blocks) * kBlockSize > size)
        return tl::unexpected(damage(path, ReasonId::MdxPageCountPastEnd, At::kBlocks,
                                     "it counts " + number(h.blocks) + " blocks of 512 bytes, but the file holds " +
                                         number(size) + " bytes"));
    // Block 0 is the header, so a root lies in 1 to blocks - 1.
    if (h.root == 0 || h.root >= h.blocks)
        return tl::unexpected(damage(path, ReasonId::MdxNodePage, At::kRoot,
                                     "its root is block " + number(h.root) + " of its " + number(h.blocks)));
    if (type > 1)
        return tl::unexpected(damage(path, ReasonId::MdxKeyType, At::kKeyType, "its key type is " + number(type)));
    // Set only after the type is known to be 0 or 1, because the key length rule below depends on
    // it.
    h.numeric = type == 1;
    if (h.numeric ? h.keyLength != kNumberKey : (h.keyLength == 0 || h.keyLength > kMaxCharacterKey))
        return tl::unexpected(damage(path, ReasonId::MdxKeyLength, At::kKeyLength,
                                     "its keys are " + number(h.keyLength) + " bytes long"));
    // An exact match ensures that the key and the 8 bytes before it fit in one group; readNode
    // copies keys on the strength of this.
    if (h.groupLength != NdxHeader::groupFor(h.keyLength))
        return tl::unexpected(
            damage(path, ReasonId::MdxItemLength, At::kGroup,
                   "its entries are " + number(h.groupLength) + " bytes long for keys of " + number(h.keyLength)));
    // A file may claim fewer keys than would fit, but not more: this upper limit keeps the entries
    // and the rightmost child inside the block. With 31 groups of 16 bytes the entries end at byte
    // 500 and the last child at 504.
    if (h.keysPerBlock < 2 || h.keysPerBlock > NdxHeader::keysFitting(h.groupLength))
        return tl::unexpected(damage(path, ReasonId::MdxKeysPerBlock, At::kKeysPerBlock,
                                     "it claims " + number(h.keysPerBlock) + " keys a block"));
    HV_TRY(e, expressionOf(path, b));
    h.expression = std::move(e);
    return h;
}

// The result is no header to read nodes with: its block count stays 0, and readNode would refuse
// any block number.
Result<NdxHeader> readDefinition(mdx::IndexIo& io)
{
    HV_TRY(b, headerBlock(io));
    NdxHeader h;
    HV_TRY(e, expressionOf(io.path(), b));
    h.expression = std::move(e);
    h.unique = b[At::kUnique] != 0;
    return h;
}

std::array<std::uint8_t, kBlockSize> encodeHeader(const NdxHeader& h)
{
    // Starts as zeros, so the bytes between the fields and after the expression need no writing.
    std::array<std::uint8_t, kBlockSize> b{};
    storeLe32(b.data() + At::kRoot, h.root);
    storeLe32(b.data() + At::kBlocks, h.blocks);
    storeLe16(b.data() + At::kKeyLength, h.keyLength);
    storeLe16(b.data() + At::kKeysPerBlock, h.keysPerBlock);
    storeLe16(b.data() + At::kKeyType, h.numeric ? 1 : 0);
    storeLe16(b.data() + At::kGroup, h.groupLength);
    b[At::kUnique] = h.unique ? 1 : 0;
    // At most 487 bytes are copied, from 24 to 510, so byte 511 stays 0 and the expression has its
    // closing NUL even at full length.
    const std::size_t n = std::min(h.expression.size(), kMaxExpression);
    std::copy_n(h.expression.begin(), n, b.begin() + At::kExpression);
    return b;
}

Result<NdxNode> readNode(mdx::IndexIo& io, const NdxHeader& h, std::uint32_t block, std::uint32_t recordCount)
{
    const auto& path = io.path();
    // In 64 bits, as a block number times 512 can pass 2^32.
    const std::uint64_t at = std::uint64_t(block) * kBlockSize;
    if (block == 0 || block >= h.blocks)
        return tl::unexpected(
            damage(path, ReasonId::MdxNodePage, at, "a node is block " + number(block) + " of " + number(h.blocks)));
    std::array<std::uint8_t, kBlockSize> b{};
    HV_TRY(got, io.readAt(at, b));
    if (got < kBlockSize)
        return tl::unexpected(damage(path, ReasonId::MdxNodePage, at, "block " + number(block) + " is cut short"));
    const std::uint32_t count = loadLe32(b.data());
    // Has to come before the reserves and the loop, which take count as the number of entries that
    // lie in the block.
    if (count > h.keysPerBlock)
        return tl::unexpected(damage(path, ReasonId::MdxNodeCount, at,
                                     "block " + number(block) + " claims " + number(count) + " entries of at most " +
                                         number(h.keysPerBlock)));
    NdxNode n;
    n.block = block;
    // An empty node is a leaf (the root of an empty index): an interior one has an entry.
    n.leaf = count == 0 || loadLe32(b.data() + 4) == 0;
    n.records.reserve(count);
    n.keys.reserve(std::size_t(count) * h.keyLength);
    for (std::uint32_t i = 0; i < count; ++i) {
        // Entries start after the 4-byte count. With groups of 16, entry 2 starts at 36: child at
        // 36, record at 40, key from 44 to 51.
        const std::size_t e = 4 + std::size_t(i) * h.groupLength;
        const std::uint32_t child = loadLe32(b.data() + e);
        const std::uint32_t record = loadLe32(b.data() + e + 4);
        // The first entry decided whether this is a leaf; the others must agree, or children and
        // records would no longer line up.
        if ((child == 0) != n.leaf)
            return tl::unexpected(damage(path, ReasonId::MdxNodeKind, at + e,
                                         "block " + number(block) + " mixes leaf and interior entries"));
        // Record numbers start at 1. An interior entry's number is not tested but kept as read,
        // since some files hold one other than 0 there.
        if (n.leaf && (record == 0 || record > recordCount))
            return tl::unexpected(damage(path, ReasonId::MdxRecordNumber, at + e + 4,
                                         "block " + number(block) + " points at record " + number(record) + " of " +
                                             number(recordCount)));
        if (!n.leaf)
            n.children.push_back(child);
        n.records.push_back(record);
        n.keys.insert(n.keys.end(), b.begin() + std::ptrdiff_t(e + 8), b.begin() + std::ptrdiff_t(e + 8 + h.keyLength));
    }
    if (!n.leaf) {
        // The rightmost child sits where one more entry would begin, and makes children one longer
        // than records.
        n.children.push_back(loadLe32(b.data() + 4 + std::size_t(count) * h.groupLength));
        // Runs after the rightmost child was added, so that one is checked as well. Only the
        // numbers are tested; a cycle between blocks does not show here.
        for (std::size_t i = 0; i < n.children.size(); ++i)
            if (n.children[i] == 0 || n.children[i] >= h.blocks)
                return tl::unexpected(damage(path, ReasonId::MdxNodePage, at,
                                             "block " + number(block) + " names block " + number(n.children[i]) +
                                                 " of " + number(h.blocks)));
    }
    return n;
}

// The node must hold no more entries than fit in a block, keyLength key bytes for each and, when
// interior, one child more than entries; the offsets and children.back() below count on it.
std::array<std::uint8_t, kBlockSize> encodeNode(const NdxHeader& h, const NdxNode& n)
{
    std::array<std::uint8_t, kBlockSize> b{};
    storeLe32(b.data(), static_cast<std::uint32_t>(n.count()));
    for (std::size_t i = 0; i < n.count(); ++i) {
        const std::size_t e = 4 + i * h.groupLength;
        // A left child of 0 is what readNode recognises a leaf by.
        storeLe32(b.data() + e, n.leaf ? 0 : n.children[i]);
        storeLe32(b.data() + e + 4, n.records[i]);
        const auto k = n.key(i, h.keyLength);
        // Only the key is copied; the rest of the group keeps the zeros that b began with.
        std::copy(k.begin(), k.end(), b.begin() + std::ptrdiff_t(e + 8));
    }
    if (!n.leaf)
        storeLe32(b.data() + 4 + n.count() * h.groupLength, n.children.back());
    return b;
}

} // namespace dbase::ndx
