// The index build's sort: entries in sorted runs spilled to a scratch file and merged, against
// a plain sort of the same entries (key, then record), for each key type, direction and
// uniqueness, with runs of one entry, of a few thousand (the radix passes) and all in memory;
// and the scratch file made only when needed and removed afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "IndexTestSupport.h"
#include "TableBuilder.h"
#include "index/EntrySort.h"

namespace dbase::mdx::test {
namespace {

using dbase::test::TempDir;

struct SortCase {
    const char* name;
    KeyType type;
    std::size_t keyLength;
    bool descending;
    bool unique;
    unsigned distinct; // keys to draw from (0: a random key each)
};
void PrintTo(const SortCase& c, std::ostream* os) { *os << c.name; }

// Chosen with the run lengths in the test: 20000 fits one run exactly, 4500 gives four full runs
// and 2000 entries over, and 3 gives 6666 full runs and two over.
constexpr std::uint32_t kEntries = 20000;

Bytes keyFor(const SortCase& c, std::mt19937& rng)
{
    // The key depends on pick alone, because keyRng is seeded with it. Equal picks give equal
    // keys, so distinct is an upper limit on the number of different keys.
    const unsigned pick = c.distinct ? unsigned(rng() % c.distinct) : unsigned(rng());
    std::mt19937 keyRng(pick);
    switch (c.type) {
    case KeyType::Numeric: {
        // Whole parts run from -1000 to 1000 with one decimal from 0 to 6: pick 1005 gives "5.4"
        // and pick 0 gives "-1000.0".
        const auto key = encodeNumericKey(
            *Decimal::parse(std::to_string(int(pick % 2001) - 1000) + "." + std::to_string(pick % 7)), 10);
        return Bytes(key.begin(), key.end());
    }
    case KeyType::Date: {
        // Pick 101 gives 2450101 and pick 100 gives 0.0, far below the rest. Fewer than 3000
        // different keys serve 20000 entries, so ties on the key are common.
        const auto key = encodeDateKey(pick % 50 == 0 ? 0.0 : 2450000.0 + pick % 3000);
        return Bytes(key.begin(), key.end());
    }
    case KeyType::Character:
        break;
    }
    // Bytes that repeat across keys at every position, high bytes among them, trailing blanks.
    Bytes key(c.keyLength, ' ');
    const std::size_t used = 1 + keyRng() % c.keyLength;
    // 0xE9 is above 0x7F: a comparison of signed bytes would put it before 'A' and be found out.
    for (std::size_t b = 0; b < used; ++b)
        key[b] = std::uint8_t(b % 3 == 0 ? 'A' + keyRng() % 4 : (keyRng() % 6 == 0 ? 0xE9 : 'a' + keyRng() % 3));
    // Half the keys the same in their first eight bytes, told apart only after them.
    if (pick % 2 == 0)
        std::fill(key.begin(), key.begin() + std::ptrdiff_t(std::min<std::size_t>(8, c.keyLength - 1)), 'M');
    // The fill always leaves the last byte alone: 8 bytes of 12, but 7 of 8 and 2 of 3, so even
    // short keys can still differ.
    return key;
}

class EntrySort : public ::testing::TestWithParam<SortCase> { };

TEST_P(EntrySort, RunsMergedGiveTheTagsOrder)
{
    const SortCase& c = GetParam();
    std::mt19937 rng(7);
    std::vector<std::pair<Bytes, std::uint32_t>> reference;
    for (std::uint32_t r = 1; r <= kEntries; ++r)
        reference.emplace_back(keyFor(c, rng), r);

    TagDefinition def;
    def.name = "T";
    def.keyType = c.type;
    // Taken from an encoded key, since for numbers and dates the encoder sets the length.
    def.keyLength = reference.front().first.size();
    def.descending = c.descending;
    def.unique = c.unique;
    const KeyOrder order{c.type, c.descending};
    auto expected = reference;
    // Record numbers are all different, so no two entries compare equal and std::sort needs no
    // stability.
    std::sort(expected.begin(), expected.end(),
              [&](const auto& a, const auto& b) { return order.compare(a.first, a.second, b.first, b.second) < 0; });
    // Equal keys are neighbours after the sort, and unique keeps the first of each group;
    // compareKeys leaves the record out.
    if (c.unique)
        expected.erase(
            std::unique(expected.begin(), expected.end(),
                        [&](const auto& a, const auto& b) { return order.compareKeys(a.first, b.first) == 0; }),
            expected.end());

    TempDir dir;
    for (std::size_t runEntries : {std::size_t(kEntries), std::size_t(4500), std::size_t(3)}) {
        SCOPED_TRACE("runs of " + std::to_string(runEntries));
        const auto scratch = dir / "t.mdx.sort1";
        {
            // The inner scope ends the sorter before the last check, and the next round uses the
            // same scratch path.
            EntrySorter sorter(def, runEntries, scratch);
            for (const auto& [key, record] : reference) {
                // The key bytes go into the sorter's own buffer first; added then closes the entry
                // with its record number.
                sorter.keys().insert(sorter.keys().end(), key.begin(), key.end());
                ASSERT_TRUE(sorter.added(record));
            }
            ASSERT_TRUE(sorter.finish());
            // A run length equal to the number of entries still counts as all in memory: no run
            // and no scratch file.
            EXPECT_EQ(sorter.runs() == 0, runEntries >= kEntries);
            EXPECT_EQ(std::filesystem::exists(scratch), sorter.runs() > 0);
            // For a unique tag the count must already leave out the dropped duplicates, before the
            // first entry is fetched.
            ASSERT_EQ(sorter.count(), expected.size());
            for (std::size_t i = 0; i < expected.size(); ++i) {
                const std::uint8_t* key = nullptr;
                std::uint32_t record = 0;
                auto more = sorter.next(key, record);
                ASSERT_TRUE(more && *more) << "entry " << i;
                ASSERT_EQ(record, expected[i].second) << "entry " << i;
                // Compared as hex so that a failure prints readable bytes.
                ASSERT_EQ(hex(std::span(key, def.keyLength)), hex(expected[i].first)) << "entry " << i;
            }
            const std::uint8_t* key = nullptr;
            std::uint32_t record = 0;
            // One call past the last entry must succeed and report that nothing is left.
            EXPECT_FALSE(*sorter.next(key, record));
        }
        EXPECT_FALSE(std::filesystem::exists(scratch)) << "the scratch file outlived its sort";
    }
}

// Few distinct keys force long ties: 29 keys over 20000 entries is about 690 each, and with one
// key the record alone decides the order. The unique cases shrink instead, five keys leaving at
// most five entries.
INSTANTIATE_TEST_SUITE_P(
    Keys, EntrySort,
    ::testing::Values(SortCase{"CharacterShort", KeyType::Character, 3, false, false, 0},
                      SortCase{"CharacterEightDescending", KeyType::Character, 8, true, false, 0},
                      SortCase{"CharacterTwelveFewKeys", KeyType::Character, 12, false, false, 29},
                      SortCase{"CharacterTwelveFewKeysDescending", KeyType::Character, 12, true, false, 29},
                      SortCase{"CharacterLongUnique", KeyType::Character, 30, false, true, 900},
                      SortCase{"CharacterEightUniqueFewKeys", KeyType::Character, 8, false, true, 5},
                      SortCase{"OneKey", KeyType::Character, 10, false, false, 1},
                      SortCase{"Numeric", KeyType::Numeric, kNumericKeyLength, false, false, 0},
                      SortCase{"NumericDescendingUnique", KeyType::Numeric, kNumericKeyLength, true, true, 400},
                      SortCase{"Date", KeyType::Date, kDateKeyLength, false, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace dbase::mdx::test
