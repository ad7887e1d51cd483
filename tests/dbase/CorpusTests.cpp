// Tables written by other tools (the shared corpus, read where it stands): every dBASE
// III/IV/5 table dumps equal to its expected TSV, every other format is refused by name.
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "TsvDump.h"
#include "dbase/Table.h"

namespace dbase::test {
namespace {

const std::filesystem::path kCorpus = HV_CORPUS_DIR;

// A case with a refusal ends at that check, so its problem field is not looked at. With both null,
// the table must open without any file problem.
struct CorpusCase {
    const char* path;     // inside the corpus
    const char* codePage; // nullptr: the table's own; else the page its expected dump assumed
    const char* refusal;  // non-null: refused as this format
    const char* problem;  // non-null: opens, this is among its file problems
};
void PrintTo(const CorpusCase& c, std::ostream* os) { *os << c.path; }

// Reads in binary mode, since text mode on Windows would change line ends and spoil the
// byte-for-byte comparison. A file that cannot be opened gives an empty string, so callers check
// that it exists first.
std::string slurp(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class Corpus : public ::testing::TestWithParam<CorpusCase> {
protected:
    // Skipping in SetUp keeps the test body from running, so a machine without the corpus reports
    // skipped tests and not failures.
    void SetUp() override
    {
        if (!std::filesystem::is_directory(kCorpus))
            GTEST_SKIP() << "corpus folder " << kCorpus << " is absent: skipping other tools' tables";
    }
};

// Takes a table as far as its case allows: a refused format ends after its error is checked, a
// readable one goes on to its file problems and then to its dump.
TEST_P(Corpus, ReadsAsExpected)
{
    const auto& c = GetParam();
    const auto path = kCorpus / c.path;
    // With the corpus folder present, a missing table is a failure and not a skip, so a wrong or
    // outdated path in the list is noticed.
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    OpenOptions options;
    // The corpus is shared and read where it stands, so the tables are opened read-only.
    options.readOnly = true;
    if (c.codePage)
        options.codePage = c.codePage;
    auto t = Table::open(path, options);
    if (c.refusal) {
        ASSERT_FALSE(t);
        EXPECT_EQ(t.error().code, ErrorCode::OtherFormat);
        // This is a substring search: a case that expects FoxPro would also accept a message
        // naming Visual FoxPro, but not the other way round.
        EXPECT_NE(t.error().message.find(c.refusal), std::string::npos) << t.error().message;
        return;
    }
    ASSERT_TRUE(t) << t.error().message;
    // Reasons of the File kind alone are joined. A case without a problem must have none of them,
    // so a new complaint about a good table fails here.
    if (c.problem) {
        const std::string problems = dbase::joinReasons((*t)->readOnlyReasons(), dbase::ReadOnlyKind::File);
        EXPECT_NE(problems.find(c.problem), std::string::npos) << problems;
    } else {
        EXPECT_EQ(dbase::joinReasons((*t)->readOnlyReasons(), dbase::ReadOnlyKind::File), "");
    }
    auto expectedPath = path;
    // The expected dump lies beside the table: mexico/cities.dbf is compared with
    // mexico/cities.expected.tsv.
    expectedPath.replace_extension(".expected.tsv");
    // Reached after the checks above, so a table without an expected dump has still been opened
    // and checked for problems; a failure noted there still counts in spite of the skip.
    if (!std::filesystem::exists(expectedPath))
        GTEST_SKIP() << "no expected dump for " << c.path;
    // The dump must be the same text with one thread and with four, so the way the work is divided
    // must not show in the order or content of the rows.
    for (unsigned threads : {1u, 4u}) {
        auto dump = dbfdump::tsvText(**t, threads);
        ASSERT_TRUE(dump) << dump.error().message;
        EXPECT_EQ(*dump, slurp(expectedPath)) << "threads " << threads;
    }
}

constexpr const char* kVfp = "Visual FoxPro";

// Each table in the corpus needs an entry here, including those that are refused. Adding or
// removing one also changes the count that EveryTableIsListed expects.
INSTANTIATE_TEST_SUITE_P(
    Tables, Corpus,
    ::testing::Values(CorpusCase{"idataconnect-jdbfdriver/TEST.DBF", nullptr, nullptr, nullptr},
                      CorpusCase{"infused-dbf/cp1251.dbf", nullptr, kVfp, nullptr},
                      CorpusCase{"infused-dbf/dbase_03.dbf", nullptr, nullptr, nullptr},
                      CorpusCase{"infused-dbf/dbase_03_cyrillic.dbf", "utf-8", nullptr, nullptr},
                      CorpusCase{"infused-dbf/dbase_30.dbf", nullptr, kVfp, nullptr},
                      CorpusCase{"infused-dbf/dbase_32.dbf", nullptr, kVfp, nullptr},
                      CorpusCase{"infused-dbf/dbase_83.dbf", "cp1252", nullptr, nullptr},
                      CorpusCase{"infused-dbf/dbase_83_missing_memo.dbf", "cp1252", nullptr, "is missing"},
                      CorpusCase{"infused-dbf/dbase_8b.dbf", nullptr, nullptr, nullptr},
                      CorpusCase{"infused-dbf/dbase_f5.dbf", nullptr, "FoxPro", nullptr},
                      CorpusCase{"infused-dbf/mazovia.dbf", nullptr, kVfp, nullptr},
                      CorpusCase{"infused-dbf/polygon.dbf", nullptr, nullptr, nullptr},
                      CorpusCase{"kstrauser-pgdbf/SystemParameter.dbf", nullptr, kVfp, nullptr},
                      // Its header says it has a production index, which is not there.
                      CorpusCase{"kstrauser-pgdbf/easton2.dbf", nullptr, nullptr, "easton2.mdx is missing"},
                      CorpusCase{"kstrauser-pgdbf/jmarlin_issue_17_data.dbf", nullptr, kVfp, nullptr},
                      CorpusCase{"newsrx-xbasej/test.dbf", nullptr, nullptr, nullptr},
                      CorpusCase{"olemb-dbfread/invalid_value.dbf", nullptr, nullptr, nullptr},
                      CorpusCase{"olemb-dbfread/memotest.dbf", nullptr, kVfp, nullptr},
                      CorpusCase{"olemb-dbfread/no_memofile.dbf", nullptr, kVfp, nullptr},
                      CorpusCase{"olemb-dbfread/people.dbf", nullptr, nullptr, nullptr},
                      CorpusCase{"osgeo-shapelib/3dpoints.dbf", nullptr, nullptr, nullptr},
                      CorpusCase{"osgeo-shapelib/CoHI_GCS12.dbf", nullptr, nullptr, nullptr},
                      CorpusCase{"osgeo-shapelib/anno.dbf", nullptr, nullptr, nullptr},
                      CorpusCase{"osgeo-shapelib/brklinz.dbf", nullptr, nullptr, nullptr},
                      CorpusCase{"osgeo-shapelib/csah.dbf", nullptr, nullptr, nullptr},
                      CorpusCase{"osgeo-shapelib/masspntz.dbf", nullptr, nullptr, nullptr},
                      CorpusCase{"osgeo-shapelib/mexico/cities.dbf", nullptr, nullptr, nullptr},
                      CorpusCase{"osgeo-shapelib/mexico/drainage.dbf", nullptr, nullptr, nullptr},
                      CorpusCase{"osgeo-shapelib/mexico/lakes.dbf", nullptr, nullptr, nullptr},
                      CorpusCase{"osgeo-shapelib/mexico/rivers.dbf", nullptr, nullptr, nullptr},
                      CorpusCase{"osgeo-shapelib/mexico/roads.dbf", nullptr, nullptr, nullptr},
                      CorpusCase{"osgeo-shapelib/mexico/roads_rt.dbf", nullptr, nullptr, nullptr},
                      CorpusCase{"osgeo-shapelib/mexico/states.dbf", nullptr, nullptr, nullptr},
                      CorpusCase{"osgeo-shapelib/mpatch3.dbf", nullptr, nullptr, nullptr},
                      CorpusCase{"osgeo-shapelib/multipatch.dbf", nullptr, nullptr, nullptr},
                      CorpusCase{"osgeo-shapelib/multipnt.dbf", nullptr, nullptr, nullptr},
                      CorpusCase{"osgeo-shapelib/pline.dbf", nullptr, nullptr, nullptr},
                      CorpusCase{"osgeo-shapelib/polygon.dbf", nullptr, nullptr, nullptr},
                      CorpusCase{"yortus-dbffile/PYACFL.DBF", nullptr, nullptr, nullptr},
                      CorpusCase{"yortus-dbffile/dbase_03_fixed.dbf", nullptr, nullptr, nullptr},
                      CorpusCase{"yortus-dbffile/dbase_8b_missing_memo.dbf", nullptr, nullptr, "is missing"},
                      CorpusCase{"yortus-dbffile/dbase_currency.dbf", nullptr, kVfp, nullptr},
                      CorpusCase{"yortus-dbffile/dbase_not_latin1.dbf", "cp950", nullptr, nullptr},
                      CorpusCase{"yortus-dbffile/vfp9_30.dbf", nullptr, kVfp, nullptr},
                      CorpusCase{"yortus-dbffile/vfp9_30_memo.dbf", nullptr, kVfp, nullptr},
                      CorpusCase{"yortus-dbffile/vfp9_memo_bs1.dbf", nullptr, kVfp, nullptr},
                      CorpusCase{"yortus-dbffile/vfp_gb2312_memo.dbf", nullptr, kVfp, nullptr}),
    [](const auto& info) {
        // The folder stays in the name because file names repeat: infused-dbf/polygon.dbf becomes
        // infused_dbf_polygon and osgeo-shapelib/polygon.dbf becomes osgeo_shapelib_polygon.
        std::string n = std::filesystem::path(info.param.path).replace_extension().string();
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

// A date field holding something that is no date must be marked invalid and still show what the
// file contains, not turn blank.
TEST(CorpusCells, InvalidDateKeptAsRawText)
{
    if (!std::filesystem::is_directory(kCorpus))
        GTEST_SKIP() << "corpus folder " << kCorpus << " is absent";
    OpenOptions options;
    options.readOnly = true;
    auto t = Table::open(kCorpus / "olemb-dbfread/invalid_value.dbf", options);
    ASSERT_TRUE(t);
    ASSERT_EQ((*t)->liveCount(), 2u);
    // Live row 0 is first turned into its physical record number, which counts deleted records
    // too. The raw record is then read and its second field decoded. The count asserted above
    // makes sure that row 0 exists.
    const Cell c = (*t)->decode((*t)->readRecord((*t)->physicalOf(0)).value(), 1);
    EXPECT_EQ(c.state, CellState::Invalid);
    EXPECT_EQ(c.text, "NotAYear");
}

TEST(CorpusFiles, EveryTableIsListed)
{
    if (!std::filesystem::is_directory(kCorpus))
        GTEST_SKIP() << "corpus folder " << kCorpus << " is absent";
    std::size_t tables = 0;
    // Searches subfolders as well, since some tables lie two levels down, as in
    // osgeo-shapelib/mexico.
    for (const auto& e : std::filesystem::recursive_directory_iterator(kCorpus)) {
        auto ext = e.path().extension().string();
        // Extensions are compared in lower case because the corpus also has TEST.DBF and
        // PYACFL.DBF. The cast is needed because tolower is undefined for negative values, which a
        // plain char may hold.
        for (char& ch : ext)
            ch = char(std::tolower(static_cast<unsigned char>(ch)));
        tables += ext == ".dbf";
    }
    // 47 is the number of entries in the list above. Just the number is compared, not the names; a
    // listed table that is gone fails in ReadsAsExpected instead.
    EXPECT_EQ(tables, 47u) << "a table was added to the corpus: add it to the cases";
}

} // namespace
} // namespace dbase::test
