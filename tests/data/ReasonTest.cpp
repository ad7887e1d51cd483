// The data layer's reasons are the engine's table, named in the data layer's own terms: the
// same number of reasons, each with the engine's text id, template, kind and detail count.
#include <gtest/gtest.h>

#include "data/Reason.h"
#include "dbase/Reason.h"

namespace {

TEST(Reasons, AreTheEnginesOneByOne)
{
    const auto engine = dbase::allReasons();
    const auto ours = data::allReasons();
    ASSERT_EQ(ours.size(), engine.size());
    for (std::size_t i = 0; i < ours.size(); ++i) {
        SCOPED_TRACE(engine[i].key);
        EXPECT_EQ(static_cast<std::uint16_t>(ours[i].id), static_cast<std::uint16_t>(engine[i].id));
        EXPECT_EQ(ours[i].key, engine[i].key);
        EXPECT_EQ(ours[i].english, engine[i].english);
        EXPECT_EQ(ours[i].detailCount, engine[i].detailCount);
        EXPECT_EQ(static_cast<int>(ours[i].kind), static_cast<int>(engine[i].kind));
        EXPECT_EQ(&data::reasonInfo(ours[i].id), &ours[i]);
        EXPECT_EQ(data::reasonOfKey(ours[i].key), ours[i].id);
    }
}

TEST(Reasons, NoneAndUnknownKeysNameNoReason)
{
    EXPECT_EQ(data::reasonKey(data::ReasonId::None), "");
    EXPECT_EQ(data::reasonInfo(data::ReasonId::None).english, "");
    EXPECT_EQ(data::reasonOfKey("no-such-reason"), std::nullopt);
    EXPECT_EQ(data::reasonKey(data::ReasonId::CellMemoPointer), "cell-memo-pointer");
    EXPECT_EQ(data::reasonKind(data::ReasonId::NoWritePermission), data::ReasonKind::Access);
}

} // namespace
