// B-tree maintenance on indexes built in memory: many inserts and removes against a model,
// stale entries refused without a byte written, and a crash after any write of a commit
// leaving an index that walks as before or as after.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include <unistd.h>

#include "IndexTestSupport.h"
#include "index/IndexBuild.h"
#include "index/IndexTransaction.h"

namespace dbase::mdx::test {
namespace {

using Entry = std::pair<std::string, std::uint32_t>; // key bytes, record

// The key expression is only a label here: the tests pass key bytes to the transaction themselves
// and evaluate no expression.
TagDefinition charTag(std::string name, std::size_t length, bool descending = false, bool unique = false)
{
    TagDefinition d;
    d.name = std::move(name);
    d.keyExpression = "NAME";
    d.keyType = KeyType::Character;
    d.keyLength = length;
    d.descending = descending;
    d.unique = unique;
    return d;
}

// Writes one empty entry list per tag and returns a copy of the resulting bytes, from which a test
// starts its own MemoryIndexIo. EXPECT is used because ASSERT can't return from a function that
// has a result.
Bytes emptyIndex(const std::vector<TagDefinition>& tags)
{
    MemoryIndexIo io;
    auto w = writeIndex(io, "T", tags, std::vector<SortedEntries>(tags.size()));
    EXPECT_TRUE(w) << (w ? "" : w.error().message);
    return io.bytes();
}

// Walks through a page store of its own, so pages held by the test's store can't stand in for what
// the file contains. A failed walk is reported as a test failure, returns the entries gathered so
// far and leaves stats as it was.
std::vector<Entry> walkAll(MdxFile& file, std::size_t tag, WalkStats* stats = nullptr)
{
    MdxPageStore store(file);
    std::vector<Entry> out;
    auto walked = walkTag(file, store, file.tags()[tag], [&](std::span<const std::uint8_t> k, std::uint32_t r) {
        out.emplace_back(std::string(k.begin(), k.end()), r);
        return true;
    });
    EXPECT_TRUE(walked) << (walked ? "" : walked.error().message);
    if (walked && stats)
        *stats = *walked;
    return out;
}

// Records 3, 40 and 77 all get "K3" padded with blanks. Over 600 records each key comes up 16 or
// 17 times, so an entry can be told from its neighbours only by its record number.
std::string keyText(int n, std::size_t length)
{
    std::string s = "K" + std::to_string(n % 37); // many equal keys
    s.resize(length, ' ');
    return s;
}

// The span points into the string and owns nothing. A temporary, as in bytesOf(keyText(...)),
// lives until the end of the full expression, which is long enough for the call it is passed to.
std::span<const std::uint8_t> bytesOf(const std::string& s)
{
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

struct Shape {
    const char* name;
    bool descending;
    std::size_t keyLength;
    // A lower bound: the test compares it with the greatest height seen after any insert batch.
    int height; // the levels 600 entries need
};

class BTreeModel : public ::testing::TestWithParam<Shape> { };

TEST_P(BTreeModel, InsertsAndRemovesKeepTheTagInOrder)
{
    const Shape shape = GetParam();
    MemoryIndexIo io(emptyIndex({charTag("T1", shape.keyLength, shape.descending)}));
    auto file = MdxFile::read(io);
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_FALSE(file->tags()[0].hasKeys); // a new tag of no entries says it holds none
    MdxPageStore store(*file);
    const KeyOrder order{KeyType::Character, shape.descending};
    // The model sorts with the index's own KeyOrder, key first and then record, so one comparison
    // serves both directions and copying the set gives the sequence a walk must return.
    auto less = [&](const Entry& a, const Entry& b) {
        return order.compare(bytesOf(a.first), a.second, bytesOf(b.first), b.second) < 0;
    };
    std::set<Entry, decltype(less)> model(less);
    // A fixed seed makes the batches and shuffles repeat from run to run, so a failure can be
    // reproduced.
    std::mt19937 rng(42);
    std::vector<std::uint32_t> records(600);
    for (std::uint32_t i = 0; i < records.size(); ++i)
        records[i] = i + 1;
    std::shuffle(records.begin(), records.end(), rng);

    // Insert in batches of varying size, each one transaction.
    std::size_t at = 0;
    int maxHeight = 0;
    while (at < records.size()) {
        IndexTransaction txn(*file, store);
        // From 1 to 40 entries, cut to what is left: with 590 inserted, a draw of 25 becomes 10.
        const std::size_t batch = std::min<std::size_t>(1 + rng() % 40, records.size() - at);
        for (std::size_t k = 0; k < batch; ++k, ++at) {
            const std::string key = keyText(int(records[at]), shape.keyLength);
            ASSERT_TRUE(txn.insert(0, bytesOf(key), records[at]));
            model.insert({key, records[at]});
        }
        ASSERT_TRUE(txn.commit());
        WalkStats stats;
        const auto walked = walkAll(*file, 0, &stats);
        // This stops the test at the first batch that goes wrong, before later batches build on a
        // broken tree.
        ASSERT_EQ(walked, std::vector<Entry>(model.begin(), model.end()));
        EXPECT_EQ(stats.inexactSeparators, 0u);
        // The tag keeps its first and last leaf and its page count beside the tree itself. A
        // commit has to update them along with the nodes, so they are compared with what the walk
        // found.
        EXPECT_EQ(stats.firstLeaf, file->tags()[0].firstLeaf);
        EXPECT_EQ(stats.lastLeaf, file->tags()[0].lastLeaf);
        // A node takes two pages in the tag's count: five nodes walked must give pagesUsed 10.
        EXPECT_EQ(stats.pages.size() * 2, file->tags()[0].pagesUsed);
        maxHeight = std::max(maxHeight, stats.height);
    }
    // Makes sure the inserts really grew the tree: 100-byte keys must reach three levels and
    // 8-byte keys two, or the splits above the leaves would go untested.
    EXPECT_GE(maxHeight, shape.height);
    // The file as another reader sees it after reopening.
    auto reread = MdxFile::read(io);
    ASSERT_TRUE(reread);
    EXPECT_EQ(walkAll(*reread, 0), std::vector<Entry>(model.begin(), model.end()));
    if (havePerlReader()) {
        // The process id and the shape name keep test processes running side by side from writing
        // the same file.
        const auto path = std::filesystem::temp_directory_path() /
                          ("hv-btree-" + std::to_string(::getpid()) + "-" + shape.name + ".mdx");
        {
            // The braces close the stream, and so flush it, before the Perl reader opens the path.
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char*>(io.bytes().data()), std::streamsize(io.bytes().size()));
        }
        auto theirs = perlWalk(path, "T1");
        auto ours = ourWalk(*reread, reread->tags()[0]);
        // Removed before the assertions, since a failing ASSERT returns at once and would leave
        // the file behind.
        std::filesystem::remove(path);
        ASSERT_TRUE(theirs) << "the Perl reader failed";
        ASSERT_TRUE(ours);
        EXPECT_EQ(*theirs, *ours);
    }

    // Remove everything in another order, checking as we go.
    std::shuffle(records.begin(), records.end(), rng);
    at = 0;
    while (at < records.size()) {
        IndexTransaction txn(*file, store);
        const std::size_t batch = std::min<std::size_t>(1 + rng() % 60, records.size() - at);
        for (std::size_t k = 0; k < batch; ++k, ++at) {
            const std::string key = keyText(int(records[at]), shape.keyLength);
            // The record is needed with the key: up to 17 entries share the key, and the one taken
            // out must be the one the model loses.
            auto r = txn.remove(0, bytesOf(key), records[at]);
            ASSERT_TRUE(r) << r.error().message;
            model.erase({key, records[at]});
        }
        ASSERT_TRUE(txn.commit());
        WalkStats stats;
        ASSERT_EQ(walkAll(*file, 0, &stats), std::vector<Entry>(model.begin(), model.end()));
        // This holds after the last batch too: the lone root of a tag without entries is not
        // counted as an empty leaf.
        EXPECT_EQ(stats.emptyLeaves, 0u);
        EXPECT_EQ(stats.inexactSeparators, 0u);
    }
    WalkStats stats;
    EXPECT_TRUE(walkAll(*file, 0, &stats).empty());
    // With the last entry gone the tree is back to one level and hasKeys is false again, as in a
    // newly written index.
    EXPECT_EQ(stats.height, 1);
    EXPECT_FALSE(file->tags()[0].hasKeys);
    // Every page but the header area, the tag header and the root is on the free chain.
    auto chain = store.freeChain();
    ASSERT_TRUE(chain);
    // Accounts for every page, so one lost by a merge would show. The chain counts nodes of two
    // pages, and 4 + 2 + 2 = 8 pages stay in use: with 10 nodes free the file must have 28 pages.
    EXPECT_EQ(chain->size() * 2 + 4 + 2 + 2, file->header().pageCount);
}

// Longer keys leave room for fewer entries in a node, hence the greater height asked of them. The
// names end up in test names and in the scratch file's name, so they must be plain and distinct.
INSTANTIATE_TEST_SUITE_P(Shapes, BTreeModel,
                         ::testing::Values(Shape{"Ascending", false, 100, 3}, Shape{"Descending", true, 100, 3},
                                           Shape{"ShortKeys", false, 8, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BTreeStale, AMissingOrDoubledEntryIsRefusedAndNothingIsWritten)
{
    MemoryIndexIo io(emptyIndex({charTag("T1", 10)}));
    auto file = MdxFile::read(io);
    ASSERT_TRUE(file);
    MdxPageStore store(*file);
    {
        IndexTransaction txn(*file, store);
        for (std::uint32_t r = 1; r <= 50; ++r)
            ASSERT_TRUE(txn.insert(0, bytesOf(keyText(int(r), 10)), r));
        ASSERT_TRUE(txn.commit());
    }
    const Bytes before = io.bytes();
    IndexTransaction txn(*file, store);
    // Key and record both exist, but not as a pair: "K3" belongs to records 3 and 40. Finding the
    // key alone must not be enough.
    auto missing = txn.remove(0, bytesOf(keyText(3, 10)), 4); // record 4 has another key
    ASSERT_FALSE(missing);
    EXPECT_EQ(dbase::reasonKey(missing.error().id), "mdx-stale");
    // Record 7 already holds "K7", and so does record 44. An equal key is allowed; only the same
    // key with the same record is a double.
    auto doubled = txn.insert(0, bytesOf(keyText(7, 10)), 7);
    ASSERT_FALSE(doubled);
    EXPECT_EQ(dbase::reasonKey(doubled.error().id), "mdx-stale");
    EXPECT_EQ(io.bytes(), before);
}

TEST(BTreeStale, ADamagedNodeOnThePathStopsTheChangeBeforeAnyWrite)
{
    MemoryIndexIo io(emptyIndex({charTag("T1", 100)}));
    auto file = MdxFile::read(io);
    ASSERT_TRUE(file);
    MdxPageStore store(*file);
    {
        IndexTransaction txn(*file, store);
        for (std::uint32_t r = 1; r <= 60; ++r)
            ASSERT_TRUE(txn.insert(0, bytesOf(keyText(int(r), 100)), r));
        ASSERT_TRUE(txn.commit());
    }
    // Swap two keys of the first leaf.
    const std::uint32_t leaf = file->tags()[0].firstLeaf;
    Bytes& b = io.bytes();
    // Pages are 512 bytes and the node's items start at its byte 8. An item is 4 bytes and then
    // the 100-byte key, so the first key starts at item + 4 and the second at item + 108. Only the
    // keys change places. The first two are "K0" of record 37 and "K1" of record 1, which differ,
    // so the swap does break the order.
    const std::size_t item = std::size_t(leaf) * 512 + 8;
    std::swap_ranges(b.begin() + std::ptrdiff_t(item + 4), b.begin() + std::ptrdiff_t(item + 104),
                     b.begin() + std::ptrdiff_t(item + 108));
    const Bytes before = b;
    // A second file and store start from the changed bytes; the first pair was set up before the
    // swap.
    auto fresh = MdxFile::read(io);
    ASSERT_TRUE(fresh);
    MdxPageStore freshStore(*fresh);
    IndexTransaction txn(*fresh, freshStore);
    // Blanks sort before every "K" key, so the search for the insert position leads to the first
    // leaf, the one with the swapped keys.
    const std::string smallest(100, ' ');
    auto r = txn.insert(0, bytesOf(smallest), 999);
    ASSERT_FALSE(r);
    EXPECT_EQ(dbase::reasonKey(r.error().id), "mdx-key-order");
    EXPECT_EQ(io.bytes(), before);
}

TEST(BTreeUnique, HoldsTheLowestRecordOfEachKey)
{
    MemoryIndexIo io(emptyIndex({charTag("U", 4, false, true)}));
    auto file = MdxFile::read(io);
    ASSERT_TRUE(file);
    MdxPageStore store(*file);
    // Records 5, 2, 9 all get key "AAAA"; record 2 must be the one held.
    std::map<std::uint32_t, std::string> table = {{5, "AAAA"}, {2, "AAAA"}, {9, "AAAA"}, {3, "BBBB"}};
    // Stands in for a search of the table: the lowest record other than the excluded one that has
    // this key, or nothing. The map runs in record order, so the first match is the lowest. For
    // "AAAA" without record 2 it answers 5.
    LowestOther lowest = [&](std::span<const std::uint8_t> key,
                             std::uint32_t excluding) -> Result<std::optional<std::uint32_t>> {
        for (const auto& [rec, k] : table)
            if (rec != excluding && k == std::string(key.begin(), key.end()))
                return std::optional<std::uint32_t>(rec);
        return std::optional<std::uint32_t>();
    };
    const Tag& tag = file->tags()[0];
    {
        IndexTransaction txn(*file, store);
        // The table holds all four rows before the first change, so for record 5 the callback
        // already answers 2, although 2 is not in the index yet. The insert order therefore must
        // not decide which record is held. nullopt means the record had no key before.
        for (std::uint32_t rec : {5u, 2u, 9u, 3u})
            ASSERT_TRUE(applyKeyChange(txn, tag, 0, std::nullopt,
                                       std::vector<std::uint8_t>(table[rec].begin(), table[rec].end()), rec, lowest));
        ASSERT_TRUE(txn.commit());
    }
    EXPECT_EQ(walkAll(*file, 0), (std::vector<Entry>{{"AAAA", 2}, {"BBBB", 3}}));
    // Record 2 moves to "CCCC": record 5 takes "AAAA" over.
    table[2] = "CCCC";
    {
        IndexTransaction txn(*file, store);
        // The table was changed first, so the callback sees the rows as they are after the edit:
        // "AAAA" is left with 5 and 9, and 5 is the lower.
        ASSERT_TRUE(applyKeyChange(txn, tag, 0, Bytes{'A', 'A', 'A', 'A'}, Bytes{'C', 'C', 'C', 'C'}, 2, lowest));
        ASSERT_TRUE(txn.commit());
    }
    EXPECT_EQ(walkAll(*file, 0), (std::vector<Entry>{{"AAAA", 5}, {"BBBB", 3}, {"CCCC", 2}}));
}

// Records every write and sync of a commit, so a test can stop the file after any of them.
class RecordingIo final : public IndexIo {
public:
    // Keeps only a reference, so the inner file has to outlive this object.
    explicit RecordingIo(MemoryIndexIo& inner)
        : m_inner(inner)
    {
    }
    Result<std::size_t> readAt(std::uint64_t o, std::span<std::uint8_t> out) override { return m_inner.readAt(o, out); }
    Result<void> writeAt(std::uint64_t o, std::span<const std::uint8_t> b) override
    {
        // The bytes are copied because the span belongs to the caller, and the test replays them
        // after the commit has ended. The order of the list is the order in which the writes were
        // made.
        writes.push_back({o, Bytes(b.begin(), b.end())});
        return m_inner.writeAt(o, b);
    }
    // A sync adds nothing to the list, so the cuts the test makes are counted in writes alone.
    Result<void> sync() override { return m_inner.sync(); }
    Result<std::uint64_t> size() override { return m_inner.size(); }
    const std::filesystem::path& path() const override { return m_inner.path(); }
    std::vector<std::pair<std::uint64_t, Bytes>> writes;

private:
    MemoryIndexIo& m_inner;
};

TEST(BTreeCrash, EveryPrefixOfACommitWalksAsBeforeOrAsAfter)
{
    // Two tags of different key length and direction, so that one commit has changes to both trees
    // to bring out.
    MemoryIndexIo base(emptyIndex({charTag("T1", 100), charTag("T2", 20, true)}));
    {
        auto file = MdxFile::read(base);
        ASSERT_TRUE(file);
        MdxPageStore store(*file);
        IndexTransaction txn(*file, store);
        for (std::uint32_t r = 1; r <= 80; ++r) {
            ASSERT_TRUE(txn.insert(0, bytesOf(keyText(int(r), 100)), r));
            ASSERT_TRUE(txn.insert(1, bytesOf(keyText(int(r), 20)), r));
        }
        ASSERT_TRUE(txn.commit());
        // Free some pages so the next commit takes pages from the free chain too.
        IndexTransaction txn2(*file, store);
        for (std::uint32_t r = 1; r <= 30; ++r)
            ASSERT_TRUE(txn2.remove(0, bytesOf(keyText(int(r), 100)), r));
        ASSERT_TRUE(txn2.commit());
    }
    const Bytes original = base.bytes();
    // Takes the bytes by value and opens them as a new file, so a walk can't alter the caller's
    // copy. If the file can't be read the result is empty, which the size check in the loop below
    // catches before it indexes the tags.
    auto walkBoth = [](Bytes bytes) {
        MemoryIndexIo io(std::move(bytes));
        auto file = MdxFile::read(io);
        EXPECT_TRUE(file) << (file ? "" : file.error().message);
        std::vector<std::vector<Entry>> out;
        if (file)
            for (std::size_t t = 0; t < file->tags().size(); ++t)
                out.push_back(walkAll(*file, t));
        return out;
    };
    const auto before = walkBoth(original);

    MemoryIndexIo work(original);
    // Only the commit under test runs through the recorder. Reading and writing go to work, while
    // original keeps the bytes from before.
    RecordingIo rec(work);
    auto file = MdxFile::read(rec);
    ASSERT_TRUE(file);
    MdxPageStore store(*file);
    IndexTransaction txn(*file, store);
    for (std::uint32_t r = 100; r < 140; ++r)
        ASSERT_TRUE(txn.insert(0, bytesOf(keyText(int(r), 100)), r));
    for (std::uint32_t r = 1; r <= 25; ++r)
        ASSERT_TRUE(txn.remove(1, bytesOf(keyText(int(r), 20)), r));
    ASSERT_TRUE(txn.commit());
    const auto after = walkBoth(work.bytes());
    // If both states were equal, every comparison in the loop would pass without proving anything.
    ASSERT_NE(before, after);

    // The bound is inclusive: k = 0 is a stop before the first write and k = writes.size() the
    // whole commit, so ten writes give eleven files to check.
    for (std::size_t k = 0; k <= rec.writes.size(); ++k) {
        // Each round starts again from the original bytes and replays the first k writes in order,
        // so no round sees the effects of another.
        MemoryIndexIo crashed(original);
        for (std::size_t w = 0; w < k; ++w)
            ASSERT_TRUE(crashed.writeAt(rec.writes[w].first, rec.writes[w].second));
        const auto seen = walkBoth(crashed.bytes());
        ASSERT_EQ(seen.size(), 2u) << "after " << k << " writes";
        // Each tag is judged by itself: after some cuts one may already be as after while the
        // other is still as before. A mixture within one tag fails.
        for (std::size_t t = 0; t < 2; ++t)
            EXPECT_TRUE(seen[t] == before[t] || seen[t] == after[t]) << "tag " << t << " after " << k << " writes";
        // No page is both on the free chain and in a tag. (A cut here, with no journal to
        // put the commit back, can leave the header's chain naming a page the commit wrote a
        // node to before any tag points at it: the chain ends there, and a post refuses to
        // take a page that holds entries.)
        auto reopened = MdxFile::read(crashed);
        ASSERT_TRUE(reopened);
        std::set<std::uint32_t> free;
        // Page 0 ends the chain, and so does a page seen before, since insert then reports false;
        // a chain that loops can't hang the test.
        for (std::uint32_t p = reopened->header().firstFree; p != 0 && free.insert(p).second;) {
            std::uint8_t head[8] = {};
            ASSERT_TRUE(crashed.readAt(std::uint64_t(p) * kPageSize, head));
            // On a free page the first four bytes are zero and the next four name the following
            // free page. Any other value up front marks a node with entries. That page is already
            // in the set when the loop breaks, so a tag that reaches it fails the check below.
            if (loadLe32(head) != 0)
                break;
            p = loadLe32(head + 4);
        }
        for (std::size_t t = 0; t < 2; ++t) {
            WalkStats stats;
            walkAll(*reopened, t, &stats);
            for (std::uint32_t p : stats.pages)
                EXPECT_EQ(free.count(p), 0u) << "page " << p << " after " << k << " writes";
        }
    }
}

} // namespace
} // namespace dbase::mdx::test
