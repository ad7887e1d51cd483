// The bounds-checked cursor over untrusted bytes: a read past the end yields zeros, the first
// such read is the outcome, and the outcome must be taken.
#include <gtest/gtest.h>

#include <vector>

#include "read/ByteCursor.h"

namespace dbase {
namespace {

const std::vector<std::uint8_t> kBytes = {0x01, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0xAA};

TEST(ByteCursor, ReadsLittleEndianValuesInBounds)
{
    ByteCursor c(kBytes);
    EXPECT_EQ(c.u8(), 0x01);
    EXPECT_EQ(c.u16(), 0x1234);
    EXPECT_EQ(c.u32(), 0x12345678u);
    EXPECT_EQ(c.bytes(1).size(), 1u);
    EXPECT_EQ(c.position(), kBytes.size());
    EXPECT_TRUE(c.takeError());
}

TEST(ByteCursor, TheFirstReadPastTheEndIsTheOutcomeAndLaterReadsYieldZeros)
{
    ByteCursor c(kBytes);
    c.seek(6);
    EXPECT_EQ(c.u32(), 0u) << "two bytes short";
    c.seek(0);
    EXPECT_EQ(c.u8(), 0u) << "in bounds, but after a failure";
    EXPECT_TRUE(c.bytes(1).empty());
    EXPECT_FALSE(c.ok());
    const auto outcome = c.takeError();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().offset, 6u);
    EXPECT_EQ(outcome.error().wanted, 4u);
}

TEST(ByteCursor, FinishNamesTheRuleAndTheOffsetOfTheShortRead)
{
    ByteCursor c(kBytes);
    c.seek(100); // past the end: no read from here is in bounds
    (void)c.u16();
    const auto finished = c.finish("t.dbf");
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error().code, ErrorCode::Damaged);
    EXPECT_EQ(finished.error().id, ReasonId::ValueCut);
    EXPECT_EQ(finished.error().offset, 100u);
    // The file, the width of the value cut short, and where it starts.
    EXPECT_EQ(finished.error().details, (std::vector<std::string>{"t.dbf", "2", "100"}));
    ByteCursor other(kBytes);
    other.seek(100);
    (void)other.u8();
    const auto named = other.finish("t.mdx", ReasonId::MdxHeaderShort);
    ASSERT_FALSE(named);
    EXPECT_EQ(named.error().id, ReasonId::MdxHeaderShort);
    ByteCursor whole(kBytes);
    (void)whole.u32();
    EXPECT_TRUE(whole.finish("t.dbf"));
}

#if !defined(NDEBUG) && GTEST_HAS_DEATH_TEST
TEST(ByteCursorDeathTest, AnOutcomeNeverTakenAsserts)
{
    EXPECT_DEATH(
        {
            ByteCursor c(kBytes);
            c.seek(7);
            (void)c.u16();
        },
        "outcome was never taken");
}
#endif

} // namespace
} // namespace dbase
