// New .ndx files from tables: laid out as the format says, read alike by us and by the Perl
// reader, in the order of their keys.
#include <gtest/gtest.h>

#include <algorithm>

#include "NdxTestSupport.h"

namespace dbase::ndx::test {
namespace {

// Builds .ndx files from small generated tables and checks the result from outside. The
// parameterized test makes one index for each case, has expectKept compare it with its table, then
// opens the table to see that the index does not turn it read-only. The second test builds three
// indexes over two records and compares the walks, the header bytes and the .inf text with values
// worked out by hand.
struct BuildCase {
    const char* name;
    const char* expression;
    int records;
    friend void PrintTo(const BuildCase& c, std::ostream* os) { *os << c.name; }
};

class NdxBuild : public ::testing::TestWithParam<BuildCase> { };

TEST_P(NdxBuild, WalksInKeyOrderForUsAndThePerlReader)
{
    const auto& c = GetParam();
    TempDir dir;
    const auto table = dir.write("holdings.dbf", holdings(c.records).bytes());
    // Creating the index also enters it in the .inf beside the table, so the file must exist
    // before the open below, which refuses posts when a listed index is unsound.
    ASSERT_TRUE(createSingleKeyIndex(table, "KEY.NDX", c.expression));
    expectKept(table);
    auto t = Table::open(table);
    ASSERT_TRUE(t);
    EXPECT_FALSE((*t)->readOnly()) << joinReasons((*t)->readOnlyReasons());
}

// The record counts set the depth. A QTY key takes 8 bytes and its group 16, so a block holds 31
// keys, and 300 records need ten leaves under one root.
INSTANTIATE_TEST_SUITE_P(Cases, NdxBuild,
                         ::testing::Values(BuildCase{"EmptyTable", "TICKER", 0}, BuildCase{"OneLeaf", "TICKER", 5},
                                           BuildCase{"TwoLevels", "QTY", 300},
                                           BuildCase{"ThreeLevelsOfText", "UPPER(NAME)", 2000},
                                           BuildCase{"Dates", "BOUGHT", 700},
                                           BuildCase{"Concatenation", "UPPER(NAME)+TICKER", 400}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NdxBuild, KeysAreWhatTheFormatSays)
{
    TempDir dir;
    dbase::test::TableBuilder b;
    b.field("NAME", 'C', 6)
        .field("QTY", 'N', 6, 1)
        .field("D", 'D', 8)
        .record({"bob", "-2.5", "20240229"})
        .record({"Al", "10", ""});
    const auto table = dir.write("t.dbf", b.bytes());
    ASSERT_TRUE(createSingleKeyIndex(table, "N.NDX", "QTY"));
    ASSERT_TRUE(createSingleKeyIndex(table, "U.NDX", "UPPER(NAME)"));
    ASSERT_TRUE(createSingleKeyIndex(table, "D.NDX", "D"));
    auto n = ourWalk(dir / "N.NDX", 2);
    ASSERT_TRUE(n);
    // Numbers sort by value, so -2.5 in record 1 comes before 10 in record 2.
    EXPECT_EQ(*n, (std::vector<Walked>{{1, hex(numberKey(-2.5))}, {2, hex(numberKey(10))}}));
    auto u = ourWalk(dir / "U.NDX", 2);
    ASSERT_TRUE(u);
    // The text key is padded with blanks (20) to the field's 6 bytes: "AL" and four blanks, then
    // "BOB" and three. Record 2 therefore comes first.
    EXPECT_EQ(*u, (std::vector<Walked>{{2, "414c20202020"}, {1, "424f42202020"}}));
    // 2024-02-29 is Julian day 2460370; a blank date is 0.
    auto d = ourWalk(dir / "D.NDX", 2);
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, (std::vector<Walked>{{2, hex(numberKey(0))}, {1, hex(numberKey(2460370))}}));
    const Bytes header = TempDir::read(dir / "U.NDX");
    // Stops here on a short file, since the lines below index into the header block.
    ASSERT_GE(header.size(), 512u);
    EXPECT_EQ(header[12], 6);  // key length
    EXPECT_EQ(header[14], 31); // keys a block: (512 - 8) / 16, room for one child more than keys
    EXPECT_EQ(header[16], 0);  // character
    EXPECT_EQ(header[18], 16); // group length: 6 + 8, to a multiple of 4
    EXPECT_EQ(std::string(header.begin() + 24, header.begin() + 35), "UPPER(NAME)");
    EXPECT_EQ(TempDir::read(dir / "N.NDX")[16], 1);
    const Bytes inf = TempDir::read(dir / "t.inf");
    // The three creations share one heading, and the keys are numbered in the order they were
    // made.
    EXPECT_EQ(std::string(inf.begin(), inf.end()), "[dBASE III]\r\nNDX1=N.NDX\r\nNDX2=U.NDX\r\nNDX3=D.NDX\r\n");
}

} // namespace
} // namespace dbase::ndx::test
