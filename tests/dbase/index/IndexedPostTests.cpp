// Posts on tables with a production index: the index opens with the table (or says why the
// table stays read-only), every update, append and deletion keeps every tag as a rebuild
// would have it (our check and the Perl reader agree), an unchanged key leaves the .mdx
// alone, and a stale or damaged index refuses the post before anything is written.
#include <gtest/gtest.h>

#include "IndexTestSupport.h"
#include "IndexedTables.h"
#include "TableBuilder.h"
#include "dbase/ProductionIndex.h"
#include "dbase/Table.h"

namespace dbase::mdx::test {
namespace {

using dbase::test::TempDir;

Result<void> setCells(Table& t, RecordEdit& edit, const std::vector<std::pair<std::size_t, std::string>>& cells)
{
    for (const auto& [field, text] : cells)
        if (auto r = t.setCell(edit, field, text); !r)
            return r;
    return {};
}

TEST(IndexedPosts, UpdatesAppendsAndDeletionsKeepEveryTagRight)
{
    TempDir dir;
    const auto table = makeIndexedTable(dir);
    {
        auto t = Table::open(table);
        ASSERT_TRUE(t) << t.error().message;
        ASSERT_FALSE((*t)->readOnly()) << dbase::joinReasons((*t)->readOnlyReasons());
        Table& tb = **t;
        // A new CODE and NAME (two tags), a new date (descending tag), a QTY that record 2
        // holds too (the unique tag keeps the lower record), a QTY the FOR clause leaves out.
        const std::vector<std::pair<std::uint32_t, std::vector<std::pair<std::size_t, std::string>>>> edits = {
            {0, {{kCodeField, "ZZ1"}, {kNameField, "yarrow"}}},
            {5, {{kBoughtField, "1999-12-31"}}},
            {7, {{kQtyField, "-4"}}},
            {9, {{kQtyField, "30"}}},
            {3, {{kQtyField, ""}}},
        };
        for (const auto& [record, cells] : edits) {
            RecordEdit edit = tb.editOf(*tb.readRecord(record));
            ASSERT_TRUE(setCells(tb, edit, cells));
            auto posted = tb.update(record, edit);
            ASSERT_TRUE(posted) << "record " << record << ": " << posted.error().message;
        }
        for (int i = 0; i < 40; ++i) { // enough to split leaves
            RecordEdit edit = tb.blankEdit();
            ASSERT_TRUE(setCells(tb, edit,
                                 {{kCodeField, "N" + std::to_string(i % 7)},
                                  {kNameField, "appended " + std::to_string(i)},
                                  {kBoughtField, "2011-0" + std::to_string(1 + i % 9) + "-02"},
                                  {kQtyField, std::to_string(i % 5)}}));
            auto appended = tb.append(edit);
            ASSERT_TRUE(appended) << appended.error().message;
        }
        // The FOR clause of QTY reads DELETED(): a deletion takes the record out of that tag.
        for (std::uint32_t record : {2u, 11u, 40u})
            ASSERT_TRUE(tb.markDeleted(record, *tb.readRecord(record)));
    }
    expectSound(table);
    expectPerlAgrees(dir.path() / "t.mdx");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "t.dbf-journal"));
}

TEST(IndexedPosts, AnUpdateThatChangesNoKeyLeavesTheIndexUntouched)
{
    TempDir dir;
    const auto table = makeIndexedTable(dir);
    const Bytes before = readBytes(dir.path() / "t.mdx");
    auto t = Table::open(table);
    ASSERT_TRUE(t);
    // NOTE is in no tag; QTY 0 is outside the unique tag's FOR clause either way.
    RecordEdit edit = (*t)->editOf(*(*t)->readRecord(4));
    ASSERT_TRUE((*t)->setCell(edit, kNoteField, "no key"));
    ASSERT_TRUE((*t)->update(4, edit));
    EXPECT_EQ(readBytes(dir.path() / "t.mdx"), before);
    t->reset();
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "t.dbf-journal")) << "the close leaves the journal";
}

TEST(IndexedPosts, AUniqueTagPassesAKeyToTheNextRecordThatHasIt)
{
    TempDir dir;
    const auto table = makeIndexedTable(dir);
    auto t = Table::open(table);
    ASSERT_TRUE(t);
    Table& tb = **t;
    // Records 1 and 2 (0-based) get QTY 77; the tag holds record 2 (1-based) under it. Then
    // record 1 changes again, and the tag must find record 3 (1-based) by its scan.
    for (std::uint32_t r : {1u, 2u}) {
        RecordEdit e = tb.editOf(*tb.readRecord(r));
        ASSERT_TRUE(tb.setCell(e, kQtyField, "77"));
        ASSERT_TRUE(tb.update(r, e));
    }
    expectSound(table);
    RecordEdit e = tb.editOf(*tb.readRecord(1));
    ASSERT_TRUE(tb.setCell(e, kQtyField, "78"));
    ASSERT_TRUE(tb.update(1, e));
    expectSound(table);
    expectPerlAgrees(dir.path() / "t.mdx");
}

TEST(IndexedPosts, TwoWritersOnDifferentRecordsShareTheTrees)
{
    TempDir dir;
    const auto table = makeIndexedTable(dir);
    auto a = Table::open(table), b = Table::open(table);
    ASSERT_TRUE(a && b);
    // Each post re-reads the index under its lock: a writer that kept the trees as it read
    // them at open would write over the other's nodes.
    for (int i = 0; i < 30; ++i) {
        Table& t = i % 2 ? **b : **a;
        if (i % 3 == 0) {
            RecordEdit e = t.blankEdit();
            ASSERT_TRUE(setCells(t, e, {{kCodeField, "W" + std::to_string(i)}, {kQtyField, std::to_string(i)}}));
            auto appended = t.append(e);
            ASSERT_TRUE(appended) << appended.error().message;
        } else {
            const std::uint32_t record = std::uint32_t(10 + i);
            RecordEdit e = t.editOf(*t.readRecord(record));
            ASSERT_TRUE(setCells(
                t, e, {{kCodeField, "V" + std::to_string(i)}, {kNameField, "writer " + std::to_string(i % 2)}}));
            auto posted = t.update(record, e);
            ASSERT_TRUE(posted) << posted.error().message;
        }
    }
    a->reset();
    b->reset();
    expectSound(table);
}

// Each writer keeps the nodes it read and wrote from post to post, and must let them go when
// the other posted in between: bursts long enough to bring every tag's one-byte serial
// number round again.
TEST(IndexedPosts, BurstsOfPostsByTwoWritersShareTheTrees)
{
    TempDir dir;
    const auto table = makeIndexedTable(dir);
    auto a = Table::open(table), b = Table::open(table);
    ASSERT_TRUE(a && b);
    int n = 0;
    for (const auto& [writer, posts] : {std::pair{0, 20}, {1, 256}, {0, 20}, {1, 1}, {0, 5}}) {
        Table& t = writer ? **b : **a;
        for (int i = 0; i < posts; ++i, ++n) {
            const std::uint32_t record = std::uint32_t((n * 7) % 290);
            RecordEdit e = t.editOf(*t.readRecord(record));
            ASSERT_TRUE(setCells(
                t, e, {{kCodeField, "B" + std::to_string(n)}, {kNameField, "burst " + std::to_string(n % 13)}}));
            auto posted = t.update(record, e);
            ASSERT_TRUE(posted) << "post " << n << ": " << posted.error().message;
        }
    }
    a->reset();
    b->reset();
    expectSound(table);
    expectPerlAgrees(dir.path() / "t.mdx");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "t.dbf-journal"));
}

// The pages a writer's posts replace serve its next posts and go on the free chain when it
// closes the table: session after session of the same posts, the index stops growing.
TEST(IndexedPosts, PagesReplacedInOneSessionServeTheNext)
{
    TempDir dir;
    const auto table = makeIndexedTable(dir);
    std::vector<std::uintmax_t> sizes;
    for (int session = 0; session < 4; ++session) {
        auto t = Table::open(table);
        ASSERT_TRUE(t) << t.error().message;
        for (int i = 0; i < 40; ++i) {
            const std::uint32_t record = std::uint32_t(20 + i % 20);
            RecordEdit e = (*t)->editOf(*(*t)->readRecord(record));
            ASSERT_TRUE(setCells(**t, e, {{kCodeField, (i < 20 ? "S" : "T") + std::to_string(record)}}));
            ASSERT_TRUE((*t)->update(record, e));
        }
        t->reset();
        sizes.push_back(std::filesystem::file_size(dir.path() / "t.mdx"));
    }
    EXPECT_EQ(sizes[3], sizes[1]) << sizes[0] << " " << sizes[1] << " " << sizes[2] << " " << sizes[3];
    expectSound(table);
}

// A tag of three keys over many records: most leaves end in the same key as their
// neighbours, so each post places its entries by the last record under each child, which the
// writer learns as it reads and writes and keeps from post to post.
TEST(IndexedPosts, ATagOfFewKeysOverManyRecordsKeepsItsOrder)
{
    TempDir dir;
    dbase::test::TableBuilder b;
    b.field("KIND", 'C', 1).field("ID", 'N', 6);
    constexpr int kRecords = 20000; // three levels: about 53 leaves a key
    for (int i = 0; i < kRecords; ++i)
        b.record({std::string(1, char('A' + i % 3)), std::to_string(i)});
    const auto table = dir.write("t.dbf", b.bytes());
    ASSERT_TRUE(createProductionIndex(table, {{"KIND", "KIND", "", false, false}}));
    {
        auto t = Table::open(table);
        ASSERT_TRUE(t) << t.error().message;
        ASSERT_FALSE((*t)->readOnly()) << dbase::joinReasons((*t)->readOnlyReasons());
        (*t)->setDurable(false);
        std::uint32_t record = 7;
        for (int i = 0; i < 600; ++i) {
            record = (record * 7919 + 13) % kRecords;
            RecordEdit e = (*t)->editOf(*(*t)->readRecord(record));
            ASSERT_TRUE(setCells(**t, e, {{0, std::string(1, char('A' + (i + record) % 3))}}));
            auto posted = (*t)->update(record, e);
            ASSERT_TRUE(posted) << "post " << i << ": " << posted.error().message;
            if (i % 50 == 0) {
                RecordEdit a = (*t)->blankEdit();
                ASSERT_TRUE(setCells(**t, a, {{0, "B"}, {1, std::to_string(kRecords + i)}}));
                ASSERT_TRUE((*t)->append(a));
            }
        }
    }
    expectSound(table);
    expectPerlAgrees(dir.path() / "t.mdx");
}

// --- a stale or damaged index -----------------------------------------------------------

struct StaleCase {
    const char* name;
    void (*spoil)(const TempDir& dir); // after the index was built, before the open
    std::uint32_t record;              // the record the post changes
};

void PrintTo(const StaleCase& c, std::ostream* os) { *os << c.name; }

class StaleIndex : public ::testing::TestWithParam<StaleCase> { };

TEST_P(StaleIndex, RefusesThePostKeepsTheEditAndWritesNothing)
{
    TempDir dir;
    const auto table = makeIndexedTable(dir);
    GetParam().spoil(dir);
    const Bytes tableBefore = readBytes(table), indexBefore = readBytes(dir.path() / "t.mdx");
    auto t = Table::open(table);
    ASSERT_TRUE(t) << t.error().message;
    ASSERT_FALSE((*t)->readOnly()) << "the open looks up a few records only";
    const std::uint32_t record = GetParam().record;
    RecordEdit edit = (*t)->editOf(*(*t)->readRecord(record));
    ASSERT_TRUE((*t)->setCell(edit, kCodeField, "Q42"));
    const RecordEdit kept = edit;
    auto posted = (*t)->update(record, edit);
    ASSERT_FALSE(posted);
    EXPECT_EQ(posted.error().code, ErrorCode::ReadOnly);
    EXPECT_EQ(dbase::reasonKey(posted.error().id), "index-stale");
    EXPECT_NE(posted.error().message.find("dbfindex --rebuild"), std::string::npos) << posted.error().message;
    EXPECT_EQ(edit.bytes, kept.bytes);
    EXPECT_EQ(edit.original, kept.original);
    EXPECT_EQ(readBytes(table), tableBefore);
    EXPECT_EQ(readBytes(dir.path() / "t.mdx"), indexBefore);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "t.dbf-journal"));
    // No later post builds on that index.
    ASSERT_TRUE((*t)->readOnly());
    EXPECT_EQ((*t)->readOnlyReasons().back().id, dbase::ReasonId::IndexStale);
    RecordEdit other = (*t)->blankEdit();
    EXPECT_FALSE((*t)->append(other));
}

INSTANTIATE_TEST_SUITE_P(Cases, StaleIndex,
                         ::testing::Values(
                             // Another program changed record 3's CODE and left the index as it was: the old key
                             // the post would remove is not in the tag.
                             StaleCase{"EntryMissing",
                                       [](const TempDir& dir) { overwriteCode(dir.path() / "t.dbf", 2, "ZZ999"); }, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- what the open says about an index it cannot keep ------------------------------------

struct OpenCase {
    const char* name;
    void (*spoil)(const TempDir& dir);
    const char* id;
    std::vector<std::string> details;
};

void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class IndexAtOpen : public ::testing::TestWithParam<OpenCase> { };

TEST_P(IndexAtOpen, LeavesTheTableReadOnlyAndSaysWhy)
{
    TempDir dir;
    const auto table = makeIndexedTable(dir);
    GetParam().spoil(dir);
    auto t = Table::open(table);
    ASSERT_TRUE(t) << t.error().message;
    ASSERT_TRUE((*t)->readOnly());
    const auto& reasons = (*t)->readOnlyReasons();
    ASSERT_EQ(reasons.size(), 1u) << dbase::joinReasons((*t)->readOnlyReasons());
    EXPECT_EQ(dbase::reasonKey(reasons[0].id), GetParam().id);
    EXPECT_EQ(reasons[0].details, GetParam().details);
    ASSERT_EQ((*t)->fileNotices().size(), 1u);
    EXPECT_TRUE((*t)->fileNotices()[0].makesReadOnly);
    RecordEdit edit = (*t)->blankEdit();
    auto appended = (*t)->append(edit);
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error().code, ErrorCode::ReadOnly);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IndexAtOpen,
    ::testing::Values(OpenCase{"ExpressionNotEvaluated",
                               [](const TempDir& dir) {
                                   setKeyExpression(dir.path() / "t.mdx", "CODE", "SOUNDEX(CODE)");
                               },
                               "index-expression",
                               {"CODE", "SOUNDEX(CODE)"}},
                      OpenCase{"RootOutsideTheIndex",
                               [](const TempDir& dir) { setRootPage(dir.path() / "t.mdx", "BOUGHT", 99999); },
                               "index-damaged",
                               {"t.mdx", "mdx-node-page"}},
                      // Two entries of a leaf of tag CODE swapped: the look-up of the first record walks
                      // down to it and finds them out of order.
                      OpenCase{"LeafOutOfOrder",
                               [](const TempDir& dir) { swapFirstLeafEntries(dir.path() / "t.mdx", "CODE"); },
                               "index-damaged",
                               {"t.mdx", "mdx-key-order"}},
                      OpenCase{"HeaderCutShort",
                               [](const TempDir& dir) { std::filesystem::resize_file(dir.path() / "t.mdx", 300); },
                               "index-damaged",
                               {"t.mdx", "mdx-header-short"}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the corpus's indexed tables, on copies ---------------------------------------------

class CorpusIndexed : public ::testing::TestWithParam<const char*> { };

TEST_P(CorpusIndexed, OpensWritableAndAPostKeepsItsIndex)
{
    const auto source = corpusDir() / GetParam();
    if (!std::filesystem::exists(source))
        GTEST_SKIP() << "corpus not found at " << source;
    TempDir dir;
    const auto table = copyWithIndex(source, dir);
    auto t = Table::open(table);
    ASSERT_TRUE(t) << t.error().message;
    ASSERT_FALSE((*t)->readOnly()) << dbase::joinReasons((*t)->readOnlyReasons());
    Table& tb = **t;
    RecordEdit edit = tb.editOf(*tb.readRecord(0));
    ASSERT_TRUE(tb.setCell(edit, 0, "zz9"));
    ASSERT_TRUE(tb.update(0, edit));
    RecordEdit added = tb.blankEdit();
    ASSERT_TRUE(tb.setCell(added, 0, "aa1"));
    // The tag-less table ends in two stray bytes after its records, which an append refuses
    // to overwrite whatever the index.
    const bool tornTail = std::any_of(tb.fileNotices().begin(), tb.fileNotices().end(),
                                      [](const FileNotice& n) { return n.id == dbase::ReasonId::TornTail; });
    auto appended = tb.append(added);
    if (tornTail)
        EXPECT_EQ(dbase::reasonKey(appended.error().id), "torn-tail");
    else
        ASSERT_TRUE(appended) << appended.error().message;
    ASSERT_TRUE(tb.markDeleted(1, *tb.readRecord(1)));
    t->reset();
    expectSound(table);
    auto mdx = table;
    mdx.replace_extension(table.extension() == ".DBF" ? ".MDX" : ".mdx");
    expectPerlAgrees(mdx);
}

INSTANTIATE_TEST_SUITE_P(Tables, CorpusIndexed,
                         ::testing::Values("idataconnect-jdbfdriver/TEST.DBF", "newsrx-xbasej/test.dbf"),
                         [](const auto& info) {
                             return std::string(info.param).substr(0, 5) == "idata" ? std::string("TwoTags")
                                                                                    : std::string("NoTags");
                         });

} // namespace
} // namespace dbase::mdx::test
