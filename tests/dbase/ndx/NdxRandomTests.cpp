// Random updates, appends and deletes on a table with a production index and three .ndx files
// (a number, UPPER() of a text, and the same unique): afterwards each index walks as a fresh
// rebuild does and as the Perl reader reads it.
#include <gtest/gtest.h>

#include <random>

#include "NdxTestSupport.h"
#include "dbase/ProductionIndex.h"

namespace dbase::ndx::test {
namespace {

constexpr std::size_t kTicker = 0, kName = 1, kQty = 2;

struct RandomCase {
    const char* name;
    int records;
    int posts;
    unsigned seed;
    friend void PrintTo(const RandomCase& c, std::ostream* os) { *os << c.name; }
};

class NdxRandom : public ::testing::TestWithParam<RandomCase> { };

TEST_P(NdxRandom, EveryIndexWalksAsARebuildAfterThePosts)
{
    const auto& c = GetParam();
    TempDir dir;
    const auto table = makeTableWithNdx(dir, c.records);
    ASSERT_TRUE(createProductionIndex(table, {{"TICKER", "TICKER", "", false, false}}));
    // A unique one too: the lowest record of each name, handed on when it moves away.
    ASSERT_TRUE(createSingleKeyIndex(table, "UNAME.NDX", "UPPER(NAME)", true));
    std::mt19937 rng(c.seed);
    // Few distinct names and quantities: long runs of equal keys across leaves.
    const char* names[] = {"aldermoor 1", "Brévent", "calloway", "ESTRELA 4", "zz top"};
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    {
        auto opened = Table::open(table);
        ASSERT_TRUE(opened);
        Table& t = **opened;
        ASSERT_FALSE(t.readOnly()) << joinReasons(t.readOnlyReasons());
        t.setDurable(false);
        std::uint32_t records = t.recordCount(); // the record set stays as it was at open
        for (int i = 0; i < c.posts; ++i) {
            const int kind = pick(10);
            if (kind < 3 || records == 0) {
                auto edit = t.blankEdit();
                ASSERT_TRUE(t.setCell(edit, kTicker, "N" + std::to_string(i)));
                ASSERT_TRUE(t.setCell(edit, kName, names[pick(5)]));
                ASSERT_TRUE(t.setCell(edit, kQty, std::to_string(pick(7) - 3)));
                auto added = t.append(edit);
                ASSERT_TRUE(added) << added.error().message;
                t.addLive(*added);
                ++records;
                continue;
            }
            const auto physical = std::uint32_t(pick(int(records)));
            auto bytes = t.readRecordNow(physical);
            ASSERT_TRUE(bytes);
            if (kind == 3) {
                auto deleted = t.markDeleted(physical, *bytes);
                ASSERT_TRUE(deleted) << deleted.error().message;
                continue;
            }
            auto edit = t.editOf(*bytes);
            if (kind < 7) {
                ASSERT_TRUE(t.setCell(edit, kName, names[pick(5)]));
            }
            if (kind > 5) {
                ASSERT_TRUE(t.setCell(edit, kQty, pick(4) == 0 ? std::string() : std::to_string(pick(9) - 4) + ".5"));
            }
            auto updated = t.update(physical, edit);
            ASSERT_TRUE(updated) << updated.error().message;
        }
    }
    expectKept(table);
    auto mdx = checkProductionIndex(table);
    ASSERT_TRUE(mdx);
    EXPECT_TRUE(mdx->empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, NdxRandom,
                         ::testing::Values(RandomCase{"FromEmpty", 0, 400, 1}, RandomCase{"SmallTable", 40, 400, 2},
                                           RandomCase{"ThreeLevels", 1500, 600, 3},
                                           RandomCase{"ManyDeletesAndMoves", 300, 900, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace dbase::ndx::test

namespace dbase::ndx::test {
namespace {

// Every key moved out of its leaf and back: leaves empty and leave their parents, interior
// nodes left with one child give it up, the root shrinks and grows again.
TEST(NdxPosts, KeysLeavingEveryLeafAndComingBack)
{
    TempDir dir;
    const auto table = makeTableWithNdx(dir, 700);
    std::mt19937 rng(7);
    std::vector<std::uint32_t> order(700);
    for (std::uint32_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    for (const char* qty : {"7", "-3.25"}) {
        {
            auto opened = Table::open(table);
            ASSERT_TRUE(opened);
            Table& t = **opened;
            ASSERT_FALSE(t.readOnly()) << joinReasons(t.readOnlyReasons());
            t.setDurable(false);
            for (const std::uint32_t physical : order) {
                auto bytes = t.readRecordNow(physical);
                ASSERT_TRUE(bytes);
                auto edit = t.editOf(*bytes);
                ASSERT_TRUE(t.setCell(edit, kQty, qty));
                ASSERT_TRUE(t.setCell(edit, kName, qty));
                auto updated = t.update(physical, edit);
                ASSERT_TRUE(updated) << updated.error().message;
            }
        }
        expectKept(table);
    }
}

} // namespace
} // namespace dbase::ndx::test
