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

Result<std::unique_ptr<Table>> openRegression(const TempDir& dir, const std::string& name)
{
    std::ifstream in(kRegressions / name, std::ios::binary);
    const std::string blob{std::istreambuf_iterator<char>(in), {}};
    const auto files = fuzzinput::split(reinterpret_cast<const std::uint8_t*>(blob.data()), blob.size());
    dir.write("t.dbf", Bytes(files.table.begin(), files.table.end()));
    if (files.hasMemo)
        dir.write("t.dbt", Bytes(files.memo.begin(), files.memo.end()));
    OpenOptions o;
    o.readOnly = true;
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

} // namespace
} // namespace dbase::test
