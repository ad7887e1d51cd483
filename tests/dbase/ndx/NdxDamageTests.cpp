// A damaged .ndx, one documented byte range at a time: the reader names the rule it breaks,
// and no post builds on it (the open or the post refuses, the table read-only with the reason,
// neither file written).
#include <gtest/gtest.h>

#include <functional>

#include "NdxTestSupport.h"
#include "dbase/LittleEndian.h"

namespace dbase::ndx::test {
namespace {

constexpr std::size_t kQty = 2;

void put32(Bytes& b, std::size_t at, std::uint32_t v) { storeLe32(b.data() + at, v); }
void put16(Bytes& b, std::size_t at, std::uint16_t v) { storeLe16(b.data() + at, v); }

// 300 records over QTY: ten leaves (blocks 1 to 10) under a root (block 11).
struct Fixture {
    TempDir dir;
    std::filesystem::path table;
    std::filesystem::path ndx;
    Fixture()
    {
        table = dir.write("holdings.dbf", holdings(300).bytes());
        EXPECT_TRUE(createSingleKeyIndex(table, "QTY.NDX", "QTY"));
        ndx = dir / "QTY.NDX";
    }
};

struct DamageCase {
    const char* name;
    std::function<void(Bytes&)> spoil;
    const char* rule;
    friend void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }
};

constexpr std::size_t kLeaf = 512, kRoot = 11 * 512;

class NdxDamage : public ::testing::TestWithParam<DamageCase> { };

TEST_P(NdxDamage, IsNamedByItsRuleAndNeverBuiltUpon)
{
    Fixture f;
    Bytes bytes = TempDir::read(f.ndx);
    ASSERT_EQ(bytes.size(), 12u * 512) << "the layout the cases patch";
    ASSERT_EQ(loadLe32(bytes.data()), 11u);
    const std::uint32_t record = loadLe32(bytes.data() + kLeaf + 8); // the first leaf's first
    GetParam().spoil(bytes);
    f.dir.write("QTY.NDX", bytes);

    auto reports = checkNamedIndexes(f.table);
    ASSERT_TRUE(reports) << reports.error().message;
    ASSERT_EQ(reports->size(), 1u);
    ASSERT_FALSE((*reports)[0].problems.empty());
    EXPECT_EQ(reasonKey((*reports)[0].problems[0].id), GetParam().rule) << (*reports)[0].problems[0].text;

    // A post of the first leaf's first record: the open or the post refuses it.
    const Bytes tableBefore = TempDir::read(f.table);
    {
        auto opened = Table::open(f.table);
        ASSERT_TRUE(opened);
        Table& t = **opened;
        if (!t.readOnly()) {
            auto now = t.readRecordNow(record - 1);
            ASSERT_TRUE(now);
            auto edit = t.editOf(*now);
            ASSERT_TRUE(t.setCell(edit, kQty, "999999.99"));
            auto posted = t.update(record - 1, edit);
            ASSERT_FALSE(posted) << "a post went through a damaged index";
            EXPECT_EQ(posted.error().code, ErrorCode::ReadOnly) << posted.error().message;
            EXPECT_EQ(posted.error().id, ReasonId::NdxStale) << posted.error().message;
        } else {
            const auto id = t.readOnlyReasons().front().id;
            EXPECT_TRUE(id == ReasonId::NdxDamaged || id == ReasonId::NdxStale) << joinReasons(t.readOnlyReasons());
        }
        EXPECT_TRUE(t.readOnly());
    }
    EXPECT_EQ(TempDir::read(f.ndx), bytes);
    EXPECT_EQ(TempDir::read(f.table), tableBefore);
    // The rebuild takes the key and the unique flag from the header alone and works out the
    // rest afresh; only an index whose key cannot be read stays as it is.
    auto rebuilt = rebuildNamedIndexes(f.table);
    ASSERT_TRUE(rebuilt);
    ASSERT_EQ(rebuilt->size(), 1u);
    const bool keyLost = std::string_view(GetParam().rule) == "mdx-header-short" ||
                         std::string_view(GetParam().rule) == "mdx-key-expression";
    EXPECT_EQ((*rebuilt)[0].problems.empty(), !keyLost);
    if (!keyLost)
        expectKept(f.table);
}

INSTANTIATE_TEST_SUITE_P(
    Header, NdxDamage,
    ::testing::Values(
        DamageCase{"ShorterThanItsHeader", [](Bytes& b) { b.resize(300); }, "mdx-header-short"},
        DamageCase{"NoRoomForANode", [](Bytes& b) { put32(b, 4, 1); }, "mdx-page-count"},
        DamageCase{"BlockCountPastTheEnd", [](Bytes& b) { put32(b, 4, 0x7FFFFFFF); }, "mdx-page-count-past-end"},
        DamageCase{"RootZero", [](Bytes& b) { put32(b, 0, 0); }, "mdx-node-page"},
        DamageCase{"RootPastTheBlocks", [](Bytes& b) { put32(b, 0, 12); }, "mdx-node-page"},
        DamageCase{"KeyTypeTwo", [](Bytes& b) { put16(b, 16, 2); }, "mdx-key-type"},
        DamageCase{"NumberKeyOfTwelve", [](Bytes& b) { put16(b, 12, 12); }, "mdx-key-length"},
        DamageCase{"TextKeyOf101",
                   [](Bytes& b) {
                       put16(b, 16, 0);
                       put16(b, 12, 101);
                   },
                   "mdx-key-length"},
        DamageCase{"GroupLength", [](Bytes& b) { put16(b, 18, 24); }, "mdx-item-length"},
        DamageCase{"KeysPerBlockPastTheBlock", [](Bytes& b) { put16(b, 14, 32); }, "mdx-keys-per-block"},
        DamageCase{"OneKeyPerBlock", [](Bytes& b) { put16(b, 14, 1); }, "mdx-keys-per-block"},
        DamageCase{"ExpressionWithoutEnd", [](Bytes& b) { std::fill(b.begin() + 24, b.begin() + 512, 'Q'); },
                   "mdx-key-expression"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Nodes, NdxDamage,
    ::testing::Values(DamageCase{"LeafCountPastTheBlock", [](Bytes& b) { put32(b, kLeaf, 5000); }, "mdx-node-count"},
                      DamageCase{"LeafRecordZero", [](Bytes& b) { put32(b, kLeaf + 8, 0); }, "mdx-record-number"},
                      DamageCase{"LeafRecordPastTheTable", [](Bytes& b) { put32(b, kLeaf + 8, 301); },
                                 "mdx-record-number"},
                      DamageCase{"LeafWithAChild", [](Bytes& b) { put32(b, kLeaf + 4, 5); }, "mdx-node-kind"},
                      DamageCase{"LeafEntriesSwapped",
                                 [](Bytes& b) {
                                     std::swap_ranges(b.begin() + kLeaf + 4, b.begin() + kLeaf + 20,
                                                      b.begin() + kLeaf + 20);
                                 },
                                 "mdx-key-order"},
                      DamageCase{"RootChildPastTheBlocks", [](Bytes& b) { put32(b, kRoot + 4, 500); }, "mdx-node-page"},
                      DamageCase{"RootIsItsOwnChild", [](Bytes& b) { put32(b, kRoot + 4, 11); }, "mdx-node-shared"},
                      DamageCase{"SeparatorBelowItsChild",
                                 [](Bytes& b) {
                                     const auto k = numberKey(-1e300);
                                     std::copy(k.begin(), k.end(), b.begin() + kRoot + 12);
                                 },
                                 "mdx-separator"},
                      DamageCase{"RootCountPastTheBlock", [](Bytes& b) { put32(b, kRoot, 40); }, "mdx-node-count"}),
    [](const auto& info) { return std::string(info.param.name); });

// An index of other rows (another table's, or one left from before the table changed) is
// found at open, before a post builds on it.
TEST(NdxOpen, AnIndexOfOtherRowsIsFoundAtOpen)
{
    Fixture f;
    TempDir other;
    const auto otherTable = other.write("holdings.dbf", holdings(290).bytes());
    ASSERT_TRUE(createSingleKeyIndex(otherTable, "QTY.NDX", "QTY"));
    f.dir.write("QTY.NDX", TempDir::read(other / "QTY.NDX"));
    auto t = Table::open(f.table);
    ASSERT_TRUE(t);
    ASSERT_EQ((*t)->readOnlyReasons().size(), 1u);
    EXPECT_EQ((*t)->readOnlyReasons()[0].id, ReasonId::NdxStale);
    EXPECT_EQ((*t)->readOnlyReasons()[0].details, (std::vector<std::string>{"QTY.NDX", "mdx-entry-missing"}));
}

struct ExpressionCase {
    const char* name;
    const char* expression;
    ReasonId expected;
    friend void PrintTo(const ExpressionCase& c, std::ostream* os) { *os << c.name; }
};

class NdxExpression : public ::testing::TestWithParam<ExpressionCase> { };

// The key in the header is the index's only definition: one we do not evaluate, or one whose
// keys the header does not hold, leaves the index unkept.
TEST_P(NdxExpression, DecidesWhetherTheIndexIsKept)
{
    Fixture f;
    Bytes bytes = TempDir::read(f.ndx);
    std::fill(bytes.begin() + 24, bytes.begin() + 512, 0);
    const std::string e = GetParam().expression;
    std::copy(e.begin(), e.end(), bytes.begin() + 24);
    f.dir.write("QTY.NDX", bytes);
    auto t = Table::open(f.table);
    ASSERT_TRUE(t);
    if (GetParam().expected == ReasonId::None) {
        EXPECT_FALSE((*t)->readOnly()) << joinReasons((*t)->readOnlyReasons());
        return;
    }
    ASSERT_FALSE((*t)->readOnlyReasons().empty());
    EXPECT_EQ((*t)->readOnlyReasons()[0].id, GetParam().expected) << (*t)->readOnlyReasons()[0].text;
}

INSTANTIATE_TEST_SUITE_P(Cases, NdxExpression,
                         ::testing::Values(ExpressionCase{"AsWritten", "QTY", ReasonId::None},
                                           ExpressionCase{"InAnyCaseWithBlanksAfter", "qty   ", ReasonId::None},
                                           ExpressionCase{"AFunctionWeDoNotEvaluate", "SOUNDEX(NAME)",
                                                          ReasonId::InfIndexNotKept},
                                           ExpressionCase{"NoSuchField", "PRICE", ReasonId::InfIndexNotKept},
                                           ExpressionCase{"TextOverNumberKeys", "TICKER", ReasonId::NdxDamaged},
                                           ExpressionCase{"Logical", "QTY > 0", ReasonId::InfIndexNotKept}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace dbase::ndx::test

namespace dbase::ndx::test {
namespace {

// After a post found an .ndx stale, or the open refused one, a rebuild puts a new file in its
// place: the next post of the same open finds it and goes through, with no restart.
TEST(NdxRecovery, TheNextPostAfterARebuildGoesThrough)
{
    for (const bool atOpen : {false, true}) {
        SCOPED_TRACE(atOpen ? "refused at open" : "found stale by a post");
        Fixture f;
        auto spoil = [&] { // another program changes record 1's quantity and leaves QTY.NDX alone
            Bytes bytes = TempDir::read(f.table);
            auto opened = Table::open(f.table, {std::nullopt, true, nullptr});
            ASSERT_TRUE(opened);
            const std::size_t at = (*opened)->header().headerLength + 1 + 8 + 20;
            const std::string qty = "  4242.42";
            std::copy(qty.begin(), qty.end(), bytes.begin() + std::ptrdiff_t(at));
            f.dir.write("holdings.dbf", bytes);
        };
        if (atOpen) {
            // An index of other rows: the open's look-ups find it.
            TempDir other;
            const auto otherTable = other.write("holdings.dbf", holdings(290).bytes());
            ASSERT_TRUE(createSingleKeyIndex(otherTable, "QTY.NDX", "QTY"));
            f.dir.write("QTY.NDX", TempDir::read(other / "QTY.NDX"));
        }
        auto opened = Table::open(f.table);
        ASSERT_TRUE(opened);
        Table& t = **opened;
        if (!atOpen)
            spoil();
        auto post = [&] {
            auto now = t.readRecordNow(0);
            EXPECT_TRUE(now);
            auto edit = t.editOf(*now);
            EXPECT_TRUE(t.setCell(edit, kQty, "17.25"));
            return t.update(0, edit);
        };
        auto refused = post();
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().id, ReasonId::NdxStale) << refused.error().message;
        ASSERT_TRUE(t.readOnly());
        auto rebuilt = rebuildNamedIndexes(f.table);
        ASSERT_TRUE(rebuilt) << rebuilt.error().message;
        auto posted = post();
        ASSERT_TRUE(posted) << posted.error().message;
        EXPECT_FALSE(t.readOnly()) << joinReasons(t.readOnlyReasons());
        opened->reset();
        expectKept(f.table);
    }
}

} // namespace
} // namespace dbase::ndx::test
