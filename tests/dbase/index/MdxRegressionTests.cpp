// The inputs of fuzz/mdx-regressions, each a table and an index that once led a post into
// damage: read-only at open with the rule the index breaks, nothing written by a post, and
// mended by a rebuild.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "FuzzInput.h"
#include "IndexTestSupport.h"
#include "IndexedTables.h"
#include "dbase/ProductionIndex.h"
#include "dbase/Table.h"

namespace dbase::mdx::test {
namespace {

using dbase::test::TempDir;

// Splits a stored fuzz input into a table and an index, writes them side by side in a temporary
// folder and opens the table. The table must open with a single read-only reason, refuse an update
// and an append, and leave both files byte for byte as they were. Only then is the index rebuilt
// and checked, because the rebuild replaces the evidence the comparison needs.
const std::filesystem::path kRegressions = std::filesystem::path(HV_FUZZ_DIR) / "mdx-regressions";

struct MdxRegression {
    const char* file;
    // Compared with the id of the one read-only reason the table reports.
    ReasonId reason;
    const char* rule; // index-damaged's second detail, or nullptr
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the struct's namespace.
// Failures then show the input's name instead of the struct's raw bytes.
void PrintTo(const MdxRegression& r, std::ostream* os) { *os << r.file; }

class MdxRegressions : public ::testing::TestWithParam<MdxRegression> { };

TEST_P(MdxRegressions, AreReadOnlyWriteNothingAndARebuildMendsThem)
{
    std::ifstream in(kRegressions / GetParam().file, std::ios::binary);
    ASSERT_TRUE(in) << GetParam().file;
    const std::string blob{std::istreambuf_iterator<char>(in), {}};
    const auto files = fuzzinput::split(reinterpret_cast<const std::uint8_t*>(blob.data()), blob.size());
    TempDir dir;
    const auto table = dir.write("t.dbf", Bytes(files.table.begin(), files.table.end()));
    // The splitter hands back the index bytes in its memo member.
    dir.write("t.mdx", Bytes(files.memo.begin(), files.memo.end()));
    // Taken before the open, so a write made by merely opening the table would show too.
    const Bytes tableBefore = readBytes(table), indexBefore = readBytes(dir / "t.mdx");
    {
        auto t = Table::open(table);
        ASSERT_TRUE(t) << t.error().message;
        // Must stop the test on failure, since the next line takes element 0.
        ASSERT_EQ((*t)->readOnlyReasons().size(), 1u) << dbase::joinReasons((*t)->readOnlyReasons());
        const auto& reason = (*t)->readOnlyReasons()[0];
        EXPECT_EQ(reason.id, GetParam().reason) << reason.text;
        // The foreign-index case has no rule to name and passes nullptr, so only its reason id is
        // checked.
        if (GetParam().rule) {
            ASSERT_EQ(reason.details.size(), 2u);
            EXPECT_EQ(reason.details[1], GetParam().rule) << reason.text;
        }
        RecordEdit edit = (*t)->editOf(*(*t)->readRecord(0));
        // Changes only the edit in memory, so it succeeds on a read-only table; the refusal is
        // expected from update.
        ASSERT_TRUE((*t)->setCell(edit, 0, "zz9"));
        EXPECT_FALSE((*t)->update(0, edit));
        RecordEdit added = (*t)->blankEdit();
        EXPECT_FALSE((*t)->append(added));
    }
    // The block above has closed the table, so anything written on closing is compared as well.
    EXPECT_EQ(readBytes(table), tableBefore);
    EXPECT_EQ(readBytes(dir / "t.mdx"), indexBefore);
    auto rebuilt = rebuildProductionIndex(table);
    ASSERT_TRUE(rebuilt) << rebuilt.error().message;
    expectSound(table);
    auto io = FileIndexIo::open(dir / "t.mdx", false);
    auto file = MdxFile::read(**io);
    ASSERT_TRUE(file);
    // Holds even for the input whose header counts zero tags, so a rebuild cannot take that count
    // at its word.
    EXPECT_EQ(file->tags().size(), 2u) << "a rebuild keeps every tag";
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, MdxRegressions,
    ::testing::Values(
        MdxRegression{"page-count-past-the-end-grew-the-file", ReasonId::IndexDamaged, "mdx-page-count-past-end"},
        MdxRegression{"page-count-inside-a-block", ReasonId::IndexDamaged, "mdx-page-count-inside-block"},
        MdxRegression{"free-chain-into-a-root-wrote-over-it", ReasonId::IndexDamaged, "mdx-free-page"},
        MdxRegression{"free-chain-into-a-leaf-wrote-over-it", ReasonId::IndexDamaged, "mdx-free-page"},
        MdxRegression{"child-is-another-tags-root", ReasonId::IndexDamaged, "mdx-node-other-tag"},
        MdxRegression{"child-points-back-at-the-root", ReasonId::IndexDamaged, "mdx-node-shared"},
        MdxRegression{"two-nodes-share-a-child", ReasonId::IndexDamaged, "mdx-node-shared"},
        MdxRegression{"node-claims-more-entries-than-a-block-holds", ReasonId::IndexDamaged, "mdx-node-count"},
        MdxRegression{"tag-count-zero-with-named-entries", ReasonId::IndexDamaged, "mdx-tags-uncounted"},
        MdxRegression{"index-of-another-table", ReasonId::IndexForeign, nullptr},
        MdxRegression{"key-length-the-expression-does-not-give", ReasonId::IndexDamaged, "mdx-key-length"}),
    [](const auto& info) {
        // GoogleTest names may not contain hyphens, so each one is dropped and the next letter
        // raised: "page-count-inside-a-block" becomes "PageCountInsideABlock". Names must stay
        // unique after this.
        std::string name;
        bool up = true;
        for (const char* c = info.param.file; *c; ++c) {
            if (*c == '-') {
                up = true;
                continue;
            }
            // toupper is undefined for negative values other than EOF, hence the cast to unsigned
            // char.
            name += up ? char(std::toupper(static_cast<unsigned char>(*c))) : *c;
            up = false;
        }
        return name;
    });

} // namespace
} // namespace dbase::mdx::test
