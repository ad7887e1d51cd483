// dbfindex over every index a table has, one line each, and make-sample --ndx.
#include <gtest/gtest.h>

#include "NdxTestSupport.h"
#include "TestPlatform.h"
#include "dbase/ProductionIndex.h"

namespace dbase::ndx::test {
namespace {

// Temporary folder paths can hold spaces or other shell characters, so the table path is quoted
// before it goes into a command line.
std::string quoted(const std::filesystem::path& p) { return hv::test::shellQuote(p.string()); }

// Runs the built dbfindex program itself, so the exit code and the printed lines are tested as a
// user gets them. The mode is passed on unquoted, which suits plain switches such as --check.
hv::test::CommandResult dbfindex(const std::filesystem::path& table, const char* mode)
{
    return hv::test::runCommand(hv::test::programCommand(HV_DBFINDEX) + " " + quoted(table) + " " + mode);
}

// Splits output at line feeds and drops a carriage return before one, so the same expectations
// hold on Windows and Linux. A last line without a line feed still counts: end becomes out.size(),
// and at then passes the end and stops the loop.
std::vector<std::string> linesOf(const std::string& out)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < out.size()) {
        std::size_t end = out.find('\n', at);
        if (end == std::string::npos)
            end = out.size();
        std::string line = out.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The table's own name, as the tool shows it, leads each line.
        if (const auto colon = line.find(".dbf: "); colon != std::string::npos)
            line = line.substr(colon + 6);
        // The prefix is cut after the six characters of ".dbf: ", so "holdings.dbf: QTY.NDX: index
        // sound" is kept as "QTY.NDX: index sound". A line without the prefix is kept whole.
        lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

TEST(NdxTool, ChecksAndRebuildsEveryIndexOneLineEach)
{
    TempDir dir;
    const auto table = makeTableWithNdx(dir, 300);
    // The production index adds a line of its own, which carries no index name and comes before
    // the .NDX lines.
    ASSERT_TRUE(createProductionIndex(table, {{"TICKER", "TICKER", "", false, false}}));
    auto checked = dbfindex(table, "--check");
    EXPECT_EQ(checked.exitCode, 0);
    EXPECT_EQ(linesOf(checked.out),
              (std::vector<std::string>{"index sound", "QTY.NDX: index sound", "NAME.NDX: index sound"}));

    // Another program changed a quantity and left QTY.NDX alone.
    auto opened = Table::open(table);
    ASSERT_TRUE(opened);
    // Offset of QTY in the first record: past the header, one byte of deletion mark, eight of
    // TICKER and twenty of NAME.
    const std::uint64_t at = (*opened)->header().headerLength + 1 + 8 + 20;
    // The table is let go before its file is read and overwritten as plain bytes.
    opened->reset();
    Bytes bytes = TempDir::read(table);
    // Nine characters, the full width of QTY, so the neighbouring fields stay as they are. The
    // first record's quantity was blank (0 % 11 == 0), so its old key becomes the one extra entry
    // and 4242.42 the one missing.
    const std::string qty = "  4242.42";
    std::copy(qty.begin(), qty.end(), bytes.begin() + std::ptrdiff_t(at));
    dir.write("holdings.dbf", bytes);
    checked = dbfindex(table, "--check");
    EXPECT_EQ(checked.exitCode, 1);
    EXPECT_EQ(linesOf(checked.out),
              (std::vector<std::string>{
                  "index sound", "QTY.NDX: The index QTY.NDX lacks 1 of the table's records. [mdx-entry-missing]",
                  "QTY.NDX: The index QTY.NDX holds 1 entries the table does not give it. [mdx-entry-extra]",
                  "NAME.NDX: index sound"}));

    auto rebuilt = dbfindex(table, "--rebuild");
    EXPECT_EQ(rebuilt.exitCode, 0);
    EXPECT_EQ(linesOf(rebuilt.out),
              (std::vector<std::string>{"index rebuilt", "QTY.NDX: index rebuilt", "NAME.NDX: index rebuilt"}));
    expectKept(table);
}

TEST(NdxTool, AMissingIndexCannotBeRebuiltAndSaysSo)
{
    TempDir dir;
    const auto table = makeTableWithNdx(dir, 20);
    // Only the index file goes; holdings.inf still names it.
    std::filesystem::remove(dir / "NAME.NDX");
    auto rebuilt = dbfindex(table, "--rebuild");
    EXPECT_EQ(rebuilt.exitCode, 2);
    EXPECT_EQ(
        linesOf(rebuilt.out),
        (std::vector<std::string>{
            "NAME.NDX: missing; it cannot be rebuilt, since its key expression is in no other file [inf-index-missing]",
            "QTY.NDX: index rebuilt"}));
    // The rebuild did not bring the file back, so a check still ends with 2, not the 1 given for
    // an index that disagrees with its table.
    EXPECT_EQ(dbfindex(table, "--check").exitCode, 2);
}

TEST(NdxTool, MakeSampleWritesAnInfAndItsIndex)
{
    TempDir dir;
    auto made = hv::test::runCommand(hv::test::programCommand(HV_MAKE_SAMPLE) + " --ndx " + quoted(dir.path()));
    ASSERT_EQ(made.exitCode, 0) << made.out;
    const Bytes inf = TempDir::read(dir / "holdings.inf");
    EXPECT_EQ(std::string(inf.begin(), inf.end()), "[dBASE III]\r\nNDX1=TICKER.NDX\r\n");
    expectKept(dir / "holdings.dbf");
    auto t = Table::open(dir / "holdings.dbf");
    ASSERT_TRUE(t);
    // Opened with default options, so a read-only table here would come from the sample itself;
    // the reasons are printed if so.
    EXPECT_FALSE((*t)->readOnly()) << joinReasons((*t)->readOnlyReasons());
}

} // namespace
} // namespace dbase::ndx::test
