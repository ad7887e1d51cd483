/*
 * Builds an .ndx from a table in memory and then moves it into the place of the old one.
 * buildNdxFile makes the keys from the expression, entriesOf collects and sorts the entries, and
 * layOut turns them into blocks from the leaves up, so the root is the last block and the header
 * can be filled in only at the end. A temporary file is written after all that has succeeded, then
 * renamed over the target. layOut does not sort or check order: entries must reach it already
 * sorted.
 */
#include "NdxBuild.h"

#include <algorithm>

#include "file/FileSystem.h"
#include "index/IndexIo.h"
#include "dbase/Table.h"
#include "dbase/Try.h"

namespace dbase::ndx {

namespace {

// Records read in one call; this bounds the buffer at 4096 record lengths however long the table
// is.
constexpr std::uint32_t kChunk = 4096;

// A finished node as the level above needs it: its block number and the highest key below it,
// which becomes the parent's separator.
struct Built {
    std::uint32_t block = 0;
    Key maxKey;
    std::uint32_t maxRecord = 0;
};

// n items in groups of at most `most`, as even as can be (so no group holds fewer than two
// items while n does).
std::vector<std::size_t> groupSizes(std::size_t n, std::size_t most)
{
    // Rounds up, and gives one group even for no items, so an empty index still gets a leaf. Ten
    // items at most four to a group make three groups of 4, 3 and 3; five make 3 and 2, not 4 and
    // 1. most must not be 0.
    const std::size_t groups = std::max<std::size_t>(1, (n + most - 1) / most);
    std::vector<std::size_t> sizes(groups, n / groups);
    for (std::size_t i = 0; i < n % groups; ++i)
        ++sizes[i];
    return sizes;
}

} // namespace

NdxHeader newHeader(const NdxKeys& keys, std::string expression, bool unique)
{
    NdxHeader h;
    h.keyLength = keys.keyLength();
    h.numeric = keys.numeric();
    // The group length follows from the key length and the key count from the group length, so the
    // order matters. A 10-byte key gives groups of 20 bytes and 504 / 20 = 25 keys a block.
    h.groupLength = NdxHeader::groupFor(h.keyLength);
    h.keysPerBlock = NdxHeader::keysFitting(h.groupLength);
    h.unique = unique;
    h.expression = std::move(expression);
    return h;
}

std::vector<std::uint8_t> layOut(NdxHeader h, const std::vector<NdxEntry>& sorted)
{
    // Block 0 is held free for the header, which needs the root and block count known only after
    // the last node.
    std::vector<std::uint8_t> file(kBlockSize);
    std::uint32_t next = 1;
    // Appends one block. A node's number must equal its position in the file, so each node takes
    // its number from next and is put before another number is taken.
    auto put = [&](const NdxNode& node) {
        const auto bytes = encodeNode(h, node);
        file.insert(file.end(), bytes.begin(), bytes.end());
    };
    std::vector<Built> level;
    std::size_t at = 0;
    for (const std::size_t size : groupSizes(sorted.size(), h.keysPerBlock)) {
        NdxNode leaf;
        leaf.block = next++;
        for (std::size_t i = 0; i < size; ++i, ++at) {
            leaf.records.push_back(sorted[at].record);
            leaf.keys.insert(leaf.keys.end(), sorted[at].key.begin(), sorted[at].key.end());
        }
        put(leaf);
        // An empty leaf has no last entry to look at; a key of blanks and record 0 stand in for
        // it.
        level.push_back(
            {leaf.block, size ? sorted[at - 1].key : Key(h.keyLength, ' '), size ? sorted[at - 1].record : 0});
    }
    while (level.size() > 1) {
        std::vector<Built> up;
        std::size_t child = 0;
        // A node with k keys has k + 1 children, hence the one more: at 25 keys a block, 26 leaves
        // fit under one root and 27 need two nodes of 14 and 13. Groups hold at least two
        // children, so each level is shorter than the last and the loop ends.
        for (const std::size_t size : groupSizes(level.size(), std::size_t(h.keysPerBlock) + 1)) {
            NdxNode node;
            node.block = next++;
            node.leaf = false;
            for (std::size_t i = 0; i < size; ++i, ++child) {
                node.children.push_back(level[child].block);
                // The last child gets no entry of its own; encodeNode writes it after the entries.
                if (i + 1 < size) {
                    node.records.push_back(0);
                    node.keys.insert(node.keys.end(), level[child].maxKey.begin(), level[child].maxKey.end());
                }
            }
            put(node);
            // child has already moved past this group, so child - 1 is its last member, whose
            // highest key is that of the whole subtree.
            up.push_back({node.block, level[child - 1].maxKey, level[child - 1].maxRecord});
        }
        level = std::move(up);
    }
    h.root = level.front().block;
    h.blocks = next;
    const auto head = encodeHeader(h);
    std::copy(head.begin(), head.end(), file.begin());
    return file;
}

Result<std::vector<NdxEntry>> entriesOf(const Table& table, const NdxKeys& keys, bool unique)
{
    std::vector<NdxEntry> out;
    const std::uint32_t count = table.recordCount();
    out.reserve(count);
    const std::size_t recLen = table.header().recordLength;
    std::vector<std::uint8_t> buffer;
    for (std::uint32_t first = 0; first < count; first += kChunk) {
        // The last chunk is shorter: 10000 records are read as 4096, 4096 and 1808.
        const std::uint32_t want = std::min(kChunk, count - first);
        HV_TRY(got, table.readRecords(first, want, buffer));
        for (std::uint32_t i = 0; i < got; ++i)
            out.push_back({keys.keyOf(std::span(buffer).subspan(std::size_t(i) * recLen, recLen)), first + i + 1});
        if (got < want)
            break;
    }
    const bool numeric = keys.numeric();
    // Equal keys are ordered by record number, which both the file's order and the thinning below
    // depend on.
    std::stable_sort(out.begin(), out.end(), [numeric](const NdxEntry& a, const NdxEntry& b) {
        return compareEntries(numeric, a.key, a.record, b.key, b.record) < 0;
    });
    // std::unique keeps the first of each run of equal keys, after the sort the lowest record: of
    // records 7, 3 and 9 with one key, 3 stays.
    if (unique)
        out.erase(std::unique(out.begin(), out.end(),
                              [numeric](const NdxEntry& a, const NdxEntry& b) {
                                  return compareKeys(numeric, a.key, b.key) == 0;
                              }),
                  out.end());
    return out;
}

Result<void> buildNdxFile(const Table& table, const std::filesystem::path& target, const std::string& expression,
                          bool unique)
{
    HV_TRY(keys, NdxKeys::make(expression, table.fields(), table.codePage()));
    HV_TRY(entries, entriesOf(table, keys, unique));
    const auto bytes = layOut(newHeader(keys, expression, unique), entries);
    auto temp = target;
    temp += ".new";
    FileSystem& fs = FileSystem::os();
    {
        HV_TRY(io, mdx::FileIndexIo::create(temp));
        fs.sharePermissions(permissionsModel(target, table.path()), temp);
        // The bytes are synced before the rename; otherwise a crash could leave the target's name
        // on a file whose contents never reached the disk.
        auto written = io->writeAt(0, bytes);
        if (written)
            written = io->sync();
        if (!written) {
            // Let go of before the removal, since some platforms do not delete a file that is
            // still open.
            io.reset();
            (void)fs.remove(temp);
            return written;
        }
    }
    if (auto moved = fs.rename(temp, target); !moved) {
        (void)fs.remove(temp);
        return moved;
    }
    // Makes the rename itself last through a crash. If this fails, the error is returned although
    // the new index is already at target.
    return fs.syncFolder(target.parent_path());
}

} // namespace dbase::ndx
