// Inputs the fuzzer once broke the engine with (fuzz/regressions): each opens to a clean error
// or a readable table, never a crash.
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "FuzzInput.h"
#include "ReadHelpers.h"

namespace dbase::test {
namespace {

const std::filesystem::path kRegressions = std::filesystem::path(HV_FUZZ_DIR) / "regressions";

Result<std::unique_ptr<Table>> openRegression(const TempDir& dir, const std::string& name, bool readOnly = true)
{
    std::ifstream in(kRegressions / name, std::ios::binary);
    const std::string blob{std::istreambuf_iterator<char>(in), {}};
    const auto files = fuzzinput::split(reinterpret_cast<const std::uint8_t*>(blob.data()), blob.size());
    dir.write("t.dbf", Bytes(files.table.begin(), files.table.end()));
    if (files.hasMemo)
        dir.write("t.dbt", Bytes(files.memo.begin(), files.memo.end()));
    OpenOptions o;
    o.readOnly = readOnly;
    return Table::open(dir / "t.dbf", o);
}

// Every kept input: a clean error, or a table whose every cell decodes.
TEST(FuzzRegressions, EveryInputOpensToErrorOrReadableTable)
{
    std::size_t inputs = 0;
    for (const auto& e : std::filesystem::directory_iterator(kRegressions)) {
        if (e.path().filename().string().starts_with("README"))
            continue;
        ++inputs;
        SCOPED_TRACE(e.path().filename().string());
        TempDir dir;
        auto t = openRegression(dir, e.path().filename().string());
        if (!t) {
            EXPECT_FALSE(t.error().message.empty());
            continue;
        }
        for (std::uint32_t i = 0; i < (*t)->liveCount(); ++i) {
            auto r = (*t)->readRecord((*t)->physicalOf(i));
            if (!r)
                continue;
            for (std::size_t f = 0; f < (*t)->fields().size(); ++f)
                (void)(*t)->decode(*r, f);
        }
    }
    if (inputs == 0)
        GTEST_SKIP() << "no fuzz regressions kept yet";
}

// Two records past the header's count of two, then the 0x1A: an append once wrote over the
// third record and put its 0x1A after it, so the fourth was gone from every reader that reads
// to the end mark. Now all four are shown and the append goes after them.
TEST(FuzzRegressions, AppendRecordsAfterCountKeepsEveryRecord)
{
    TempDir dir;
    auto t = openRegression(dir, "append-records-after-count", false);
    ASSERT_TRUE(t) << t.error().message;
    ASSERT_EQ((*t)->fileNotices().size(), 1u);
    EXPECT_EQ((*t)->fileNotices()[0].id, "records-after-end");
    EXPECT_EQ((*t)->fileNotices()[0].details, std::vector<std::string>{"2"});
    EXPECT_EQ(liveRows(**t), (std::vector<std::string>{"Anna", "Ben", "Cleo", "Dan"}));
    RecordEdit edit = (*t)->blankEdit();
    ASSERT_TRUE((*t)->setCell(edit, 0, "Eve"));
    auto appended = (*t)->append(edit);
    ASSERT_TRUE(appended) << appended.error().message;
    EXPECT_EQ(*appended, 4u);
    auto reopened = Table::open(dir / "t.dbf");
    ASSERT_TRUE(reopened);
    EXPECT_EQ((*reopened)->header().headerRecordCount, 5u);
    EXPECT_TRUE((*reopened)->fileNotices().empty());
    EXPECT_EQ(liveRows(**reopened), (std::vector<std::string>{"Anna", "Ben", "Cleo", "Dan", "Eve"}));
}

// Three bytes of a record after the header's count: an append once wrote over them. Now it
// is refused and writes nothing.
TEST(FuzzRegressions, AppendTornTailIsRefused)
{
    TempDir dir;
    auto t = openRegression(dir, "append-torn-tail", false);
    ASSERT_TRUE(t) << t.error().message;
    ASSERT_EQ((*t)->fileNotices().size(), 1u);
    EXPECT_EQ((*t)->fileNotices()[0].id, "torn-tail");
    EXPECT_EQ((*t)->fileNotices()[0].details, std::vector<std::string>{"3"});
    EXPECT_EQ(liveRows(**t), (std::vector<std::string>{"Anna", "Ben"}));
    const Bytes before = TempDir::read(dir / "t.dbf");
    RecordEdit edit = (*t)->blankEdit();
    ASSERT_TRUE((*t)->setCell(edit, 0, "Eve"));
    auto appended = (*t)->append(edit);
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error().code, ErrorCode::ReadOnly);
    EXPECT_EQ(appended.error().rule, "torn-tail");
    EXPECT_EQ(TempDir::read(dir / "t.dbf"), before);
}

} // namespace
} // namespace dbase::test
