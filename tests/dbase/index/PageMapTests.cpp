// The page map against a node-based map: random puts, overwrites and erases over a small
// range of pages (long runs of colliding slots, where erasing is easy to get wrong), while
// it grows; and at its limit it starts again from empty.
#include <gtest/gtest.h>

#include <random>
#include <unordered_map>

#include "index/PageMap.h"

namespace dbase::mdx {
namespace {

TEST(PageMap, AgreesWithAMapThroughPutsOverwritesAndErases)
{
    PageMap map(14);
    std::unordered_map<std::uint32_t, std::uint32_t> expected;
    std::mt19937 random(5);
    for (int op = 0; op < 200000; ++op) {
        const std::uint32_t page = std::uniform_int_distribution<std::uint32_t>(0, 9000)(random);
        if (random() % 3 == 0) {
            map.erase(page);
            expected.erase(page);
        } else if (page != 0) {
            map.put(page, std::uint32_t(op));
            expected[page] = std::uint32_t(op);
        }
        if (op % 997 == 0)
            for (std::uint32_t p = 0; p <= 9000; ++p) {
                const auto it = expected.find(p);
                ASSERT_EQ(map.find(p), it == expected.end() ? std::nullopt : std::optional(it->second))
                    << "page " << p << " after " << op;
            }
    }
    EXPECT_EQ(map.size(), expected.size());
    EXPECT_FALSE(map.find(0));
}

TEST(PageMap, AtItsLimitStartsAgainAndStaysRight)
{
    PageMap map(10); // 1024 slots: full at 768
    for (std::uint32_t p = 1; p <= 768; ++p)
        map.put(p, p * 2);
    EXPECT_EQ(map.size(), 768u);
    EXPECT_EQ(map.find(700), 1400u);
    map.put(5000, 1);
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(map.find(5000), 1u);
    EXPECT_FALSE(map.find(700));
    map.clear();
    EXPECT_FALSE(map.find(5000));
    map.put(3, 4);
    EXPECT_EQ(map.find(3), 4u);
}

} // namespace
} // namespace dbase::mdx
