// A damaged or foreign production index makes no post worse: what the open finds leaves the
// table read-only and names the rebuild; what only a post finds refuses that post before
// anything is written; the rebuild mends every index whose tags' definitions can be read, and
// the running program posts again once it has. (Each case keeps one documented change.)
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "IndexTestSupport.h"
#include "IndexedTables.h"
#include "TableBuilder.h"
#include "TestPlatform.h"
#include "index/MdxFile.h"
#include "index/Node.h"
#include "dbase/FileLayout.h"
#include "dbase/ProductionIndex.h"
#include "dbase/Table.h"

namespace dbase::mdx::test {
namespace {

using dbase::test::TempDir;

// 2000 records: tag CODE two levels deep, NAMECODE three.
constexpr int kRecords = 2000;

// Byte images of both files. The defaulted comparison covers table and index together, so one
// EXPECT_EQ on two of these shows that neither file changed by a single byte.
struct Files {
    Bytes table, index;
    bool operator==(const Files&) const = default;
};

Files filesOf(const TempDir& dir) { return {readBytes(dir / "t.dbf"), readBytes(dir / "t.mdx")}; }

// Page numbers and sizes read from the index while it is still sound. The cases work out from them
// which bytes to overwrite; a Shape is a snapshot and does not follow the patches made afterwards.
struct Shape {
    std::uint32_t pageCount = 0, firstFree = 0;
    std::uint64_t fileSize = 0;
    struct TagShape {
        std::uint32_t headerPage = 0, root = 0, itemLength = 0;
        Node rootNode;
    };
    std::vector<TagShape> tags; // CODE, NAMECODE, BOUGHT, QTY
};

// Reads the block that starts at the given page and decodes it by the rules of the tag. A failed
// read or decode marks the test as failed, and an undecodable node comes back as an empty Node,
// since a function that returns a value cannot use the ASSERT macros.
Node nodeAt(MdxFile& file, const Tag& tag, std::uint32_t page)
{
    // Two units meet here: page numbers are scaled by kPageSize to find the block, while the
    // length to read comes from the header's blockBytes.
    Bytes block(file.header().blockBytes);
    EXPECT_TRUE(file.io().readAt(std::uint64_t(page) * kPageSize, block));
    auto n = decodeNode(file, tag, page, block, std::nullopt);
    EXPECT_TRUE(n) << n.error().message;
    return n ? *n : Node{};
}

// Walks the tag list once and decodes the root node of each tag, no deeper. That is enough for the
// cases to name any child of a root; deeper pages are reached by computing an offset in that
// child.
Shape shapeOf(const std::filesystem::path& mdx)
{
    auto io = FileIndexIo::open(mdx, false);
    EXPECT_TRUE(io);
    auto file = MdxFile::read(**io);
    EXPECT_TRUE(file) << file.error().message;
    // Filled by position, so this depends on the order of Shape's fields. pageCount and firstFree
    // have the same type: swapping them in the struct would still compile and would send the
    // patches to wrong values.
    Shape s{file->header().pageCount, file->header().firstFree, file->fileSize(), {}};
    for (const Tag& t : file->tags())
        s.tags.push_back({t.headerPage, t.rootPage, t.itemLength, nodeAt(*file, t, t.rootPage)});
    return s;
}

// The byte of child i of the node at page (i == size: the right-most pointer).
std::uint64_t childAt(std::uint32_t page, std::size_t i, std::uint32_t itemLength)
{
    // Each item begins with its child pointer, so item i starts i * itemLength bytes after the
    // node header. With page 10, i = 1 and items of 12 bytes the result is 10 * kPageSize +
    // kNodeHeaderSize + 12. For i == size the same sum lands just behind the last item, where the
    // right-most pointer stands.
    return std::uint64_t(page) * kPageSize + kNodeHeaderSize + i * itemLength;
}

// Four bytes, lowest first, in the form patch() takes: 85 becomes 55 00 00 00 and 0x7FFFFFFF
// becomes FF FF FF 7F.
Bytes le32(std::uint32_t v)
{
    Bytes b(4);
    storeLe32(b.data(), v);
    return b;
}

// A post that changes both C tags of record 1 (the lowest CODE and NAME: the left edge of
// every tree), and one that appends.
Result<void> changeFirstCode(Table& t)
{
    // Records count from zero in these calls, so index 0 is the record called 1 above. Setting the
    // one field CODE is enough to move two keys, because NAMECODE's expression is
    // UPPER(NAME)+CODE.
    RecordEdit edit = t.editOf(*t.readRecord(0));
    if (auto r = t.setCell(edit, kCodeField, "Q42"); !r)
        return r;
    return t.update(0, edit);
}

// Tries an update and then an append on a table whose index has just been spoiled. Both must fail
// and leave the files byte for byte as they were. The ASSERTs return from this helper only, so the
// calling test carries on after a failure here.
void expectRefusedAndUnchanged(Table& t, const TempDir& dir, const char* rule)
{
    // Taken after the damage was done, so the damage belongs to the expected state and only what
    // the post itself writes would show up as a difference.
    const Files before = filesOf(dir);
    auto posted = changeFirstCode(t);
    ASSERT_FALSE(posted) << "a post went through the damage";
    EXPECT_EQ(posted.error().code, ErrorCode::ReadOnly) << posted.error().message;
    EXPECT_EQ(dbase::reasonKey(posted.error().id), "index-stale") << posted.error().message;
    // The size is asserted first because the next line indexes details[1], the entry that holds
    // the broken rule.
    ASSERT_EQ(posted.error().details.size(), 2u);
    EXPECT_EQ(posted.error().details[1], rule) << posted.error().message;
    EXPECT_NE(posted.error().message.find("dbfindex --rebuild"), std::string::npos);
    EXPECT_EQ(filesOf(dir), before);
    // A second post of another kind, which does not touch record 0: its refusal shows that the
    // first one changed the state of the whole table and was not bound to one record.
    RecordEdit added = t.blankEdit();
    EXPECT_FALSE(t.append(added)) << "the table stays read-only";
    EXPECT_EQ(filesOf(dir), before);
}

// Rebuilds, has the result checked against the table, then opens the table the ordinary way. The
// last step matters on its own: an index can agree with its table while the open still finds a
// reason for read-only.
void expectRebuildMends(const std::filesystem::path& table)
{
    auto rebuilt = rebuildProductionIndex(table);
    ASSERT_TRUE(rebuilt) << rebuilt.error().message;
    expectSound(table);
    auto t = Table::open(table);
    ASSERT_TRUE(t);
    EXPECT_FALSE((*t)->readOnly()) << dbase::joinReasons((*t)->readOnlyReasons());
}

// --- damage only a post can find: the post refuses it -------------------------------------

struct PostCase {
    // Ends up in the generated test name, where googletest accepts only letters, digits and
    // underscores; it must also be unique within the list.
    const char* name;
    // Spoils the index of the open table the way another program could; returns the rule
    // the post must name.
    void (*spoil)(const TempDir& dir, const Shape& s);
    // Compared with the second detail of the refused post's error, not with its reason key, which
    // is index-stale in every one of these cases.
    const char* rule;
};
// Found by googletest through argument-dependent lookup. Without it the parameter would be printed
// as raw bytes, function pointer included, which says nothing and can differ between runs.
void PrintTo(const PostCase& c, std::ostream* os) { *os << c.name; }

class DamageAPostFinds : public ::testing::TestWithParam<PostCase> { };

// The table is opened and found writable before the damage is done. That order is the point of the
// test: some of the same damage, such as a free chain that starts at a root, is noticed by the
// open when it is already there, and then no post would get as far as finding it.
TEST_P(DamageAPostFinds, RefusesItBeforeAnythingIsWritten)
{
    TempDir dir;
    const auto table = makeIndexedTable(dir, kRecords);
    auto t = Table::open(table);
    ASSERT_TRUE(t);
    ASSERT_FALSE((*t)->readOnly()) << dbase::joinReasons((*t)->readOnlyReasons());
    (*t)->setDurable(false);
    // The Shape is computed as an argument, so it is read from the sound file before spoil()
    // overwrites anything.
    GetParam().spoil(dir, shapeOf(dir / "t.mdx"));
    expectRefusedAndUnchanged(**t, dir, GetParam().rule);
    // Closes the table, so that the rebuild and the open after it start from the files alone and
    // not from this object's state.
    t->reset();
    expectRebuildMends(table);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamageAPostFinds,
    ::testing::Values(
        // The free chain's first page is CODE's root: the post would write a node over it.
        PostCase{"FreeChainStartsAtARoot",
                 [](const TempDir& dir, const Shape& s) {
                     patch(dir / "t.mdx", FileOffset::kFirstFree, le32(s.tags[0].root));
                 },
                 "mdx-free-page"},
        // ... or a leaf of BOUGHT, which the post does not walk (a free block holds no entries).
        PostCase{"FreeChainStartsAtALeafOffThePath",
                 [](const TempDir& dir, const Shape& s) {
                     patch(dir / "t.mdx", FileOffset::kFirstFree, le32(s.tags[2].rootNode.child(1)));
                 },
                 "mdx-free-page"},
        // CODE's root's first child is NAMECODE's root.
        PostCase{"ChildIsAnotherTagsRoot",
                 [](const TempDir& dir, const Shape& s) {
                     // Slot 0 because the post changes the lowest CODE and therefore goes down the
                     // left edge; a bad pointer further right would not lie on its way.
                     patch(dir / "t.mdx", childAt(s.tags[0].root, 0, s.tags[0].itemLength), le32(s.tags[1].root));
                 },
                 "mdx-node-other-tag"},
        // A node under NAMECODE's root points back at it: a cycle.
        PostCase{"ChildPointsBackAtTheRoot",
                 [](const TempDir& dir, const Shape& s) {
                     // This needs the three levels that NAMECODE has with kRecords rows. The
                     // root's first child is then an inner node with pointers of its own; with two
                     // levels it would be a leaf, and the patch would hit an entry instead of a
                     // child pointer.
                     const auto& n = s.tags[1];
                     patch(dir / "t.mdx", childAt(n.rootNode.child(0), 0, n.itemLength), le32(n.root));
                 },
                 "mdx-node-shared"},
        // CODE's root names its first child twice: the post would free the page the other
        // place still points at.
        PostCase{"ChildTwiceInANode",
                 [](const TempDir& dir, const Shape& s) {
                     // Slot 1 is given the page number already in slot 0. The way down through
                     // slot 0 still leads to a proper leaf, so the duplicate shows in the parent
                     // node and not in the node reached.
                     patch(dir / "t.mdx", childAt(s.tags[0].root, 1, s.tags[0].itemLength),
                           le32(s.tags[0].rootNode.child(0)));
                 },
                 "mdx-node-shared"},
        // CODE's first leaf claims more entries than its block holds.
        PostCase{"NodeOverfull",
                 [](const TempDir& dir, const Shape& s) {
                     // The entry count is the first field of a node, so the start of the page is
                     // the offset to patch.
                     patch(dir / "t.mdx", std::uint64_t(s.tags[0].rootNode.child(0)) * kPageSize, le32(85));
                 },
                 "mdx-node-count"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- damage the open finds: read-only, the rebuild named, and the rebuild mends it ---------

struct OpenCase {
    const char* name;
    void (*spoil)(const TempDir& dir, const Shape& s);
    // The reason the open must give. Damage, an index of another table and an index that does not
    // match the rows are told apart here.
    ReasonId reason;
    // Null where the case does not check the reason's details; the test then skips that
    // comparison.
    const char* rule; // the second detail of index-damaged
};
void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class DamageTheOpenFinds : public ::testing::TestWithParam<OpenCase> { };

// Here the damage comes first and the open second. The open must still succeed, with the table
// readable but not writable, and must give exactly one reason. A refused post follows, then the
// separate check has to see the damage as well, and last the rebuild has to remove it.
TEST_P(DamageTheOpenFinds, LeavesTheTableReadOnlyAndTheRebuildMendsIt)
{
    TempDir dir;
    const auto table = makeIndexedTable(dir, kRecords);
    GetParam().spoil(dir, shapeOf(dir / "t.mdx"));
    const Files before = filesOf(dir);
    {
        auto t = Table::open(table);
        ASSERT_TRUE(t) << t.error().message;
        ASSERT_EQ((*t)->readOnlyReasons().size(), 1u) << dbase::joinReasons((*t)->readOnlyReasons());
        const auto& reason = (*t)->readOnlyReasons()[0];
        EXPECT_EQ(reason.id, GetParam().reason) << reason.text;
        if (GetParam().rule) {
            ASSERT_EQ(reason.details.size(), 2u);
            EXPECT_EQ(reason.details[1], GetParam().rule) << reason.text;
        }
        EXPECT_NE(reason.text.find("dbfindex --rebuild"), std::string::npos) << reason.text;
        ASSERT_EQ((*t)->fileNotices().size(), 1u);
        auto posted = changeFirstCode(**t);
        ASSERT_FALSE(posted);
        EXPECT_EQ(posted.error().code, ErrorCode::ReadOnly);
    }
    // Compared after the block has ended, so the table is closed by now: open, refused post and
    // close together must have written nothing.
    EXPECT_EQ(filesOf(dir), before);
    auto problems = checkProductionIndex(table);
    // Two outcomes are kept apart: the check must run to its end, and what it returns must be a
    // list with something in it. Damage counts as a finding here, not as a failure of the check.
    ASSERT_TRUE(problems) << problems.error().message;
    EXPECT_FALSE(problems->empty()) << "the check calls it sound";
    expectRebuildMends(table);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamageTheOpenFinds,
    ::testing::Values(
        // Every post would grow the file to the claimed count.
        OpenCase{"PageCountFarPastTheEnd",
                 [](const TempDir& dir, const Shape& s) {
                     // Forty times the true count: an index of 100 pages would claim 4000, far
                     // more than the file can hold.
                     patch(dir / "t.mdx", FileOffset::kPageCount, le32(s.pageCount * 40));
                 },
                 ReasonId::IndexDamaged, "mdx-page-count-past-end"},
        // Posts were refused as "index full" with nothing pointing at the rebuild.
        OpenCase{
            "PageCountAtItsLimit",
            [](const TempDir& dir, const Shape&) { patch(dir / "t.mdx", FileOffset::kPageCount, le32(0x7FFFFFFF)); },
            ReasonId::IndexDamaged, "mdx-page-count-past-end"},
        OpenCase{"FreeChainStartsAtARoot",
                 [](const TempDir& dir, const Shape& s) {
                     // The same kind of patch as in DamageAPostFinds, but made before the table is
                     // opened, so here the open has to find it. QTY's root is used instead of
                     // CODE's, so the last tag is covered too.
                     patch(dir / "t.mdx", FileOffset::kFirstFree, le32(s.tags[3].root));
                 },
                 ReasonId::IndexDamaged, "mdx-free-page"},
        OpenCase{"FreeChainStartsAtALeaf",
                 [](const TempDir& dir, const Shape& s) {
                     // Child 2 takes for granted that CODE's root has at least three children,
                     // which kRecords rows provide; a much smaller table might not.
                     patch(dir / "t.mdx", FileOffset::kFirstFree, le32(s.tags[0].rootNode.child(2)));
                 },
                 ReasonId::IndexDamaged, "mdx-free-page"},
        // The header counts no tag, the tag table names four: an index of no tags to posts,
        // and to a rebuild that took the count.
        OpenCase{"TagCountZeroWithNamedEntries",
                 [](const TempDir& dir, const Shape&) {
                     // The count is a two-byte field. The tag entries themselves stay as they
                     // were, which is what makes the contradiction visible.
                     patch(dir / "t.mdx", FileOffset::kTagsInUse, {0, 0});
                 },
                 ReasonId::IndexDamaged, "mdx-tags-uncounted"},
        // The index of another table (its header names it), copied beside this one.
        OpenCase{"MadeForAnotherTable",
                 [](const TempDir& dir, const Shape&) {
                     // The zero ends the name, so whatever follows it in the field no longer
                     // counts. ForeignIndex below reads the same patch back as "STOCKS".
                     patch(dir / "t.mdx", FileOffset::kTableName, {'S', 'T', 'O', 'C', 'K', 'S', 0});
                 },
                 ReasonId::IndexForeign, nullptr},
        // The same table's index from before other rows were put in: records found in no tag.
        OpenCase{"OfOtherRows",
                 [](const TempDir& dir, const Shape&) {
                     // Changes rows 0, 97, 194 and so on up to 1940, 21 of the 2000, and in the
                     // table file only. Their old keys stay in the index and the new codes X0,
                     // X97, ... are in no tag.
                     for (std::uint32_t r = 0; r < kRecords; r += 97)
                         overwriteCode(dir / "t.dbf", r, "X" + std::to_string(r));
                 },
                 ReasonId::IndexMismatch, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// The header name of another table was said as an expression the tags use.
TEST(ForeignIndex, IsNamedForItsTableNotItsExpressions)
{
    // Two things are wrong at once: the header names another table, and the CODE tag uses an
    // expression that is not its own. One reason must come out, the foreign table, since that
    // explains the other.
    TempDir dir;
    const auto table = makeIndexedTable(dir);
    patch(dir / "t.mdx", FileOffset::kTableName, {'S', 'T', 'O', 'C', 'K', 'S', 0});
    setKeyExpression(dir / "t.mdx", "CODE", "TICKER");
    auto t = Table::open(table);
    ASSERT_TRUE(t);
    ASSERT_EQ((*t)->readOnlyReasons().size(), 1u);
    EXPECT_EQ((*t)->readOnlyReasons()[0].id, ReasonId::IndexForeign);
    EXPECT_EQ((*t)->readOnlyReasons()[0].details, (std::vector<std::string>{"t.mdx", "STOCKS"}));
}

// A table already read-only for its own file's sake does not look at its index: its reasons
// name what is wrong with the table, not an index no post will touch.
TEST(ForeignIndex, IsNotLookedAtWhenTheTableIsReadOnlyAnyway)
{
    // The index is foreign here as well, yet the single reason expected is the unfinished
    // transaction set in the table's own header. Asserting the size 1 proves that the index added
    // nothing.
    TempDir dir;
    const auto table = makeIndexedTable(dir);
    patch(dir / "t.mdx", FileOffset::kTableName, {'S', 'T', 'O', 'C', 'K', 'S', 0});
    patch(table, layout::kTransaction, {1});
    auto t = Table::open(table);
    ASSERT_TRUE(t);
    ASSERT_EQ((*t)->readOnlyReasons().size(), 1u);
    EXPECT_EQ((*t)->readOnlyReasons()[0].id, ReasonId::IncompleteTransaction);
}

// --- the rebuild needs the tags' definitions only -----------------------------------------

struct RebuildCase {
    const char* name;
    void (*spoil)(const TempDir& dir, const Shape& s);
};
void PrintTo(const RebuildCase& c, std::ostream* os) { *os << c.name; }

class RebuildFromDefinitions : public ::testing::TestWithParam<RebuildCase> { };

// Breaks a number or a tree but leaves the expressions and flags of the tags readable. After the
// rebuild the index must be sound and the definitions unchanged, which shows that they were
// carried over while everything derived from them was worked out again.
TEST_P(RebuildFromDefinitions, MendsAnIndexWhoseTreesOrNumbersAreBroken)
{
    TempDir dir;
    const auto table = makeIndexedTable(dir, 300);
    GetParam().spoil(dir, shapeOf(dir / "t.mdx"));
    {
        auto t = Table::open(table);
        ASSERT_TRUE(t);
        // A precondition of the test: if the open accepted the index, the case would have damaged
        // nothing that matters and the rebuild would prove nothing.
        ASSERT_TRUE((*t)->readOnly()) << "the open takes the damage for an index";
    }
    expectRebuildMends(table);
    // Every tag keeps its definition.
    auto io = FileIndexIo::open(dir / "t.mdx", false);
    auto file = MdxFile::read(**io);
    ASSERT_TRUE(file);
    // Four must come back also after the cases that set the header's count to 0 or 60, so the
    // rebuild cannot have taken that number at its word.
    ASSERT_EQ(file->tags().size(), 4u);
    // Each of these checks looks at a different part of a definition: a compound expression, the
    // descending order, the FOR clause and the unique flag.
    EXPECT_EQ(file->tags()[1].keyExpression, "UPPER(NAME)+CODE");
    EXPECT_TRUE(file->tags()[2].descending);
    EXPECT_EQ(file->tags()[3].forExpression, "QTY > 0 .AND. .NOT. DELETED()");
    EXPECT_TRUE(file->tags()[3].unique);
}

// Offset of a field in a tag's own header page, counted from the start of the file. With the
// header on page 6 this is 6 * kPageSize + offset. The entry in the tag table is another place and
// is not reached this way.
std::uint64_t tagField(const Shape& s, std::size_t tag, std::size_t offset)
{
    return std::uint64_t(s.tags[tag].headerPage) * kPageSize + offset;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RebuildFromDefinitions,
    ::testing::Values(
        RebuildCase{
            "RootAtPageZero",
            [](const TempDir& d, const Shape& s) { patch(d / "t.mdx", tagField(s, 1, TagOffset::kRoot), le32(0)); }},
        RebuildCase{"RootPastTheEnd",
                    [](const TempDir& d, const Shape& s) {
                        // Page numbers from pageCount on do not exist, so with 100 pages this root
                        // would be page 108.
                        patch(d / "t.mdx", tagField(s, 0, TagOffset::kRoot), le32(s.pageCount + 8));
                    }},
        RebuildCase{"FreeChainOutside",
                    [](const TempDir& d, const Shape&) { patch(d / "t.mdx", FileOffset::kFirstFree, le32(3)); }},
        RebuildCase{"PageCountZero",
                    [](const TempDir& d, const Shape&) { patch(d / "t.mdx", FileOffset::kPageCount, le32(0)); }},
        RebuildCase{"KeyLengthWrong",
                    [](const TempDir& d, const Shape& s) {
                        patch(d / "t.mdx", tagField(s, 0, TagOffset::kKeyLength), {250, 0});
                    }},
        RebuildCase{"ItemLengthWrong",
                    [](const TempDir& d, const Shape& s) {
                        patch(d / "t.mdx", tagField(s, 1, TagOffset::kItemLength), {2, 0});
                    }},
        RebuildCase{"KeysPerBlockWrong",
                    [](const TempDir& d, const Shape& s) {
                        patch(d / "t.mdx", tagField(s, 2, TagOffset::kKeysPerBlock), {0, 0});
                    }},
        RebuildCase{
            "KeyTypeWrong",
            [](const TempDir& d, const Shape& s) { patch(d / "t.mdx", tagField(s, 3, TagOffset::kKeyType), {'X'}); }},
        RebuildCase{"BlockSizeWrong",
                    [](const TempDir& d, const Shape&) {
                        // Low byte first, so these two bytes read as 0x0300, that is 768.
                        patch(d / "t.mdx", FileOffset::kBlockBytes, {0, 3});
                    }},
        RebuildCase{"TagCountZero",
                    [](const TempDir& d, const Shape&) {
                        patch(d / "t.mdx", FileOffset::kTagsInUse, {0, 0});
                    }},
        RebuildCase{"TagCountPastTheTable",
                    [](const TempDir& d, const Shape&) {
                        // Claims 60 tags where four are named.
                        patch(d / "t.mdx", FileOffset::kTagsInUse, {60, 0});
                    }},
        RebuildCase{
            "TreeCutOff",
            [](const TempDir& d, const Shape& s) { std::filesystem::resize_file(d / "t.mdx", s.fileSize - 3000); }}),
    [](const auto& info) { return std::string(info.param.name); });

struct UnreadableCase {
    const char* name;
    void (*spoil)(const TempDir& dir, const Shape& s);
    // Compared with the key of the error's own reason, unlike the rules in PostCase and OpenCase,
    // which are looked for among the details.
    const char* rule;
};
void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.name; }

class RebuildRefuses : public ::testing::TestWithParam<UnreadableCase> { };

// The counterpart of RebuildFromDefinitions: here a definition itself is lost. The rebuild must
// give up, say which tag is concerned and leave the index file as it found it, so that nothing
// still readable in it is lost.
TEST_P(RebuildRefuses, OnlyADefinitionItCannotReadAndSaysWhich)
{
    TempDir dir;
    const auto table = makeIndexedTable(dir, 300);
    GetParam().spoil(dir, shapeOf(dir / "t.mdx"));
    const Bytes index = readBytes(dir / "t.mdx");
    auto rebuilt = rebuildProductionIndex(table);
    ASSERT_FALSE(rebuilt);
    EXPECT_EQ(dbase::reasonKey(rebuilt.error().id), GetParam().rule) << rebuilt.error().message;
    // Both cases damage the second tag, which is why the name can be fixed here. A case that
    // spoils another tag would need the expected name in UnreadableCase.
    EXPECT_NE(rebuilt.error().message.find("NAMECODE"), std::string::npos) << rebuilt.error().message;
    EXPECT_EQ(readBytes(dir / "t.mdx"), index);
}

INSTANTIATE_TEST_SUITE_P(Cases, RebuildRefuses,
                         ::testing::Values(UnreadableCase{"KeyExpressionWithoutItsEnd",
                                                          [](const TempDir& d, const Shape& s) {
                                                              // Fills the whole space of the expression with
                                                              // letters, so no terminating zero is left to show
                                                              // where it ends.
                                                              patch(d / "t.mdx",
                                                                    tagField(s, 1, TagOffset::kKeyExpression),
                                                                    Bytes(TagOffset::kKeyExpressionSpace, 'A'));
                                                          },
                                                          "mdx-key-expression"},
                                           UnreadableCase{"TagHeaderPastTheEnd",
                                                          [](const TempDir& d, const Shape& s) {
                                                              // Entries of the tag table lie one after another, so
                                                              // entry i starts at kTagTableOffset + i *
                                                              // kTagEntrySize. One step of kTagEntrySize gives the
                                                              // second entry, NAMECODE.
                                                              patch(d / "t.mdx",
                                                                    kTagTableOffset + kTagEntrySize +
                                                                        TagEntryOffset::kHeaderPage,
                                                                    le32(s.pageCount + 100));
                                                          },
                                                          "mdx-tag-header-page"}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- a flag without its index --------------------------------------------------------------

TEST(MissingIndex, TheRebuildFindsNoDefinitionsAndDropClearsTheFlagOnPurpose)
{
    // Removing the index file leaves the flag in the table's header set, so the table still claims
    // an index. The rebuild has no definitions to work from and must refuse; clearing the flag
    // takes the separate call.
    TempDir dir;
    const auto table = makeIndexedTable(dir);
    std::filesystem::remove(dir / "t.mdx");
    auto rebuilt = rebuildProductionIndex(table);
    ASSERT_FALSE(rebuilt);
    EXPECT_EQ(rebuilt.error().id, ReasonId::IndexMissing) << rebuilt.error().message;
    EXPECT_NE(rebuilt.error().message.find("t.mdx is missing"), std::string::npos) << rebuilt.error().message;
    EXPECT_NE(rebuilt.error().message.find("--drop"), std::string::npos) << rebuilt.error().message;
    auto dropped = dropMissingProductionIndex(table);
    ASSERT_TRUE(dropped) << dropped.error().message;
    // The value tells whether a flag was cleared: true here, false further down where the index
    // exists again and the call has to leave things alone.
    EXPECT_TRUE(*dropped);
    EXPECT_EQ(readBytes(table)[layout::kIndexFlag], 0);
    auto t = Table::open(table);
    ASSERT_TRUE(t);
    EXPECT_FALSE((*t)->readOnly()) << dbase::joinReasons((*t)->readOnlyReasons());
    // With the index there, the flag stays.
    ASSERT_TRUE(createProductionIndex(table, fourTagSpecs()));
    EXPECT_FALSE(*dropMissingProductionIndex(table));
    EXPECT_EQ(readBytes(table)[layout::kIndexFlag], 1);
}

// --- the running program recovers once the index is rebuilt --------------------------------

TEST(Recovery, TheNextPostAfterARebuildFindsTheNewIndex)
{
    // Row 2 is changed on disk without its index entries, so the key the index holds for it is no
    // longer the one the row gives. The update of that row is refused as stale and the table turns
    // read-only, until a rebuild lets the very same edit through.
    TempDir dir;
    const auto table = makeIndexedTable(dir);
    overwriteCode(dir / "t.dbf", 2, "ZZ999"); // another program, behind the index
    auto t = Table::open(table);
    ASSERT_TRUE(t);
    RecordEdit edit = (*t)->editOf(*(*t)->readRecord(2));
    ASSERT_TRUE((*t)->setCell(edit, kCodeField, "Q42"));
    auto refused = (*t)->update(2, edit);
    ASSERT_FALSE(refused);
    ASSERT_EQ(refused.error().id, ReasonId::IndexStale);
    ASSERT_TRUE((*t)->readOnly());
    ASSERT_TRUE(rebuildProductionIndex(table));
    // Same Table object and same edit, with no reopening in between: the post itself has to notice
    // that the index was replaced, and drop the read-only state before it writes.
    auto posted = (*t)->update(2, edit);
    ASSERT_TRUE(posted) << posted.error().message;
    EXPECT_FALSE((*t)->readOnly());
    t->reset();
    expectSound(table);
}

// Differs from the test above in when the trouble is found: the root page is bad before the open,
// so the table starts out read-only. The notices given at the open must be gone as well after the
// post succeeds.
TEST(Recovery, ATableReadOnlyAtOpenPostsOnceTheIndexIsRebuilt)
{
    TempDir dir;
    const auto table = makeIndexedTable(dir);
    setRootPage(dir / "t.mdx", "BOUGHT", 0);
    auto t = Table::open(table);
    ASSERT_TRUE(t);
    ASSERT_TRUE((*t)->readOnly());
    ASSERT_FALSE(changeFirstCode(**t));
    ASSERT_TRUE(rebuildProductionIndex(table));
    auto posted = changeFirstCode(**t);
    ASSERT_TRUE(posted) << posted.error().message;
    EXPECT_TRUE((*t)->fileNotices().empty());
    t->reset();
    expectSound(table);
}

// A rebuild that leaves the index as damaged keeps the table read-only, with the new reason.
TEST(Recovery, AReplacedIndexThatIsStillDamagedKeepsTheTableReadOnly)
{
    TempDir dir;
    const auto table = makeIndexedTable(dir);
    setRootPage(dir / "t.mdx", "BOUGHT", 0);
    auto t = Table::open(table);
    ASSERT_TRUE(t);
    const Bytes damaged = readBytes(dir / "t.mdx");
    std::filesystem::remove(dir / "t.mdx");
    // Removing and writing anew makes the index look replaced, which is the cue to examine it
    // again. As its content is as bad as before, the post must still be refused and the file left
    // untouched.
    dir.write("t.mdx", damaged); // another file of the same bytes
    EXPECT_FALSE(changeFirstCode(**t));
    ASSERT_EQ((*t)->readOnlyReasons().size(), 1u);
    EXPECT_EQ((*t)->readOnlyReasons()[0].id, ReasonId::IndexDamaged);
    EXPECT_EQ(readBytes(dir / "t.mdx"), damaged);
}

// --- a table reached through a link ---------------------------------------------------------

#ifndef _WIN32
TEST(Link, FindsTheIndexAndMemoBesideTheTableItselfAndKeepsThemUpToDate)
{
    // The link has another base name than the table and stands in a directory without index. A
    // name built from the link's path would give holdings.mdx or holdings.dbf-journal, so the test
    // passes only if the companions are looked up from the table the link points to.
    TempDir dir;
    std::filesystem::create_directories(dir / "data");
    std::filesystem::create_directories(dir / "shown");
    TempDir built;
    const auto made = makeIndexedTable(built);
    std::filesystem::copy_file(made, dir / "data" / "t.dbf");
    std::filesystem::copy_file(built / "t.mdx", dir / "data" / "t.mdx");
    std::filesystem::create_symlink(dir / "data" / "t.dbf", dir / "shown" / "holdings.dbf");
    auto t = Table::open(dir / "shown" / "holdings.dbf");
    ASSERT_TRUE(t) << t.error().message;
    ASSERT_FALSE((*t)->readOnly()) << dbase::joinReasons((*t)->readOnlyReasons());
    const Bytes indexBefore = readBytes(dir / "data" / "t.mdx");
    ASSERT_TRUE(changeFirstCode(**t));
    t->reset();
    // The post must have reached the index beside the real table; the two checks that follow then
    // go in by the table's own path and by the link.
    EXPECT_NE(readBytes(dir / "data" / "t.mdx"), indexBefore) << "the post left the index behind";
    expectSound(dir / "data" / "t.dbf");
    expectSound(dir / "shown" / "holdings.dbf");
    EXPECT_FALSE(std::filesystem::exists(dir / "shown" / "holdings.dbf-journal"));
}

TEST(Link, AMemoTableFindsItsMemoBesideTheTable)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "data");
    dbase::test::TableBuilder b;
    b.version(0x83).field("NAME", 'C', 10).field("NOTE", 'M', 10).record({"Anna", ""});
    dir.write("data/t.dbf", b.bytes());
    // A memo file of nothing but its header block: the first four bytes give the next free block,
    // which is 1 because the header takes up block 0.
    Bytes memo(512, 0);
    storeLe32(memo.data(), 1);
    dir.write("data/t.dbt", memo);
    std::filesystem::create_symlink(dir / "data" / "t.dbf", dir / "link.dbf");
    auto t = Table::open(dir / "link.dbf");
    ASSERT_TRUE(t);
    // The message is evaluated only when the expectation fails, and then there is at least one
    // notice, so taking element 0 is in range.
    EXPECT_TRUE((*t)->fileNotices().empty()) << (*t)->fileNotices()[0].text;
    EXPECT_EQ((*t)->memoFlavour(), MemoFlavour::DBase3);
}

// Table and index move to data/, but the first t.mdx stays behind next to the link. Its bytes
// equal those of the copy, yet they are two files, and a post would bring just one of them up to
// date; hence read-only, with both names in the details.
TEST(Link, AnotherFileBesideTheLinkIsAReasonNotToWrite)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "data");
    const auto made = makeIndexedTable(dir);
    std::filesystem::rename(made, dir / "data" / "t.dbf");
    std::filesystem::copy_file(dir / "t.mdx", dir / "data" / "t.mdx");
    std::filesystem::create_symlink(dir / "data" / "t.dbf", dir / "t.dbf");
    // dir/t.mdx is a copy, not the index beside the table: which is the table's?
    auto t = Table::open(dir / "t.dbf");
    ASSERT_TRUE(t);
    ASSERT_EQ((*t)->readOnlyReasons().size(), 1u) << dbase::joinReasons((*t)->readOnlyReasons());
    EXPECT_EQ((*t)->readOnlyReasons()[0].id, ReasonId::BesideLinkDiffers);
    EXPECT_EQ((*t)->readOnlyReasons()[0].details, (std::vector<std::string>{"t.dbf", "t.mdx"}));
}
#endif

// --- a check beside writers tells the truth --------------------------------------------------

TEST(CheckBesideWriters, NeverReportsDamageThatIsNotThere)
{
    // Two writers post without pause while the main thread checks the index over and over. A check
    // may answer that the index is busy, but any problem it lists would be an invented one, as the
    // last check after the writers have stopped confirms.
    TempDir dir;
    const auto table = makeIndexedTable(dir);
    std::atomic<bool> stop{false};
    std::atomic<int> posts{0};
    auto writer = [&](std::uint32_t first) {
        // Each thread opens a table of its own, so the writers meet at the files and share no
        // Table object.
        auto t = Table::open(table);
        ASSERT_TRUE(t);
        (*t)->setDurable(false);
        for (std::uint32_t i = 0; !stop; ++i) {
            // 7 and 100 have no common factor, so 100 steps visit 100 different records. With i =
            // 15 the two writers take records 5 and 155; the ranges 0 to 99 and 150 to 249 never
            // overlap, so they compete for the index but not for a row.
            const std::uint32_t record = first + (i * 7) % 100;
            RecordEdit e = (*t)->editOf(*(*t)->readRecord(record));
            ASSERT_TRUE((*t)->setCell(e, kCodeField, "W" + std::to_string(i % 500)));
            // A refused update is tolerated and simply not counted, since the other writer or the
            // check may be in the way; the total is asserted to be above zero at the end.
            if ((*t)->update(record, e))
                ++posts;
        }
    };
    std::thread a(writer, 0), b(writer, 150);
    int sound = 0, busy = 0;
    // Uses EXPECT and ADD_FAILURE on purpose: an ASSERT would return while the threads are still
    // joinable, and destroying such a std::thread ends the whole program.
    for (int i = 0; i < 12; ++i) {
        auto problems = checkProductionIndex(table);
        if (!problems) {
            EXPECT_EQ(problems.error().id, ReasonId::IndexBusy) << problems.error().message;
            ++busy;
            continue;
        }
        for (const auto& p : *problems)
            ADD_FAILURE() << "check " << i << ": " << p.tag << ": " << p.text;
        // Adds 1 when the list is empty and 0 otherwise.
        sound += problems->empty();
    }
    // Must come before the joins, as the writers loop until they see it.
    stop = true;
    a.join();
    b.join();
    EXPECT_GT(posts.load(), 0);
    EXPECT_GT(sound, 0) << "every check beside the writers said busy";
    expectSound(table);
}

// --- what dbfindex says ------------------------------------------------------------------------

int exitOf(const std::string& command) { return hv::test::runCommand(command, true).exitCode; }

// Covers through the command line what MissingIndex covers through the library, exit codes
// included: 2 for a refused request, 0 once --drop is given. The flag is read from the file after
// each run, to show that the refused one left it set.
TEST(Tool, RebuildOfAMissingIndexSaysSoAndDropClearsTheFlag)
{
    TempDir dir;
    const auto table = makeIndexedTable(dir);
    std::filesystem::remove(dir / "t.mdx");
    const auto tool = hv::test::programCommand(HV_DBFINDEX) + " " + hv::test::shellQuote(table.string());
    const auto refused = hv::test::runCommand(tool + " --rebuild", true);
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.out.find("t.mdx is missing"), std::string::npos) << refused.out;
    EXPECT_EQ(readBytes(table)[layout::kIndexFlag], 1);
    const auto dropped = hv::test::runCommand(tool + " --rebuild --drop", true);
    EXPECT_EQ(dropped.exitCode, 0) << dropped.out;
    EXPECT_NE(dropped.out.find("no longer says it has one"), std::string::npos) << dropped.out;
    EXPECT_EQ(readBytes(table)[layout::kIndexFlag], 0);
    EXPECT_EQ(exitOf(tool + " --check --drop"), 2) << "--drop goes with --rebuild only";
}

// A tag name of bytes that are no text comes out escaped, in UTF-8.
TEST(Tool, TagNamesAreEscapedToUtf8)
{
    TempDir dir;
    const auto table = makeIndexedTable(dir);
    // Overwrites the four letters of the first tag's name, CODE, with a mix of letters, a control
    // character and a byte that is not valid UTF-8 on its own.
    patch(dir / "t.mdx", kTagTableOffset + TagEntryOffset::kName, {'C', 0x01, 'D', 0xE9});
    overwriteCode(table, 2, "ZZ999"); // a problem, so the check names the tag
    const auto tool = hv::test::programCommand(HV_DBFINDEX) + " " + hv::test::shellQuote(table.string());
    const auto checked = hv::test::runCommand(tool + " --check");
    EXPECT_EQ(checked.exitCode, 1);
    EXPECT_NE(checked.out.find("C\\x01D\\xE9: "), std::string::npos) << checked.out;
    // Finding the escaped form is not enough: the raw bytes must not appear anywhere else in the
    // output either.
    EXPECT_EQ(checked.out.find('\x01'), std::string::npos);
    EXPECT_EQ(checked.out.find('\xE9'), std::string::npos);
}

} // namespace
} // namespace dbase::mdx::test
