/*
 * Drives the query from a bare object to rows shown in a grid, against small tables built in
 * memory and written to a temporary folder. Each load follows one path: a connection string or
 * linked connection gives the folder, the SQL lines give the command, and Open either makes the
 * query active or throws an EDatabaseError whose code and values the tests read. Setting the
 * query's own connection string replaces a linked connection, which is why the fixture's load sets
 * the string before the SQL and opens last. Later tests check that failed opens leave files
 * unchanged, and compare displayed rows with the engine's own dump.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

#include "data/TADOQuery.h"
#include "data/TDataSource.h"
#include "DataFixture.h"
#include "TableDumps.h"

namespace data {
namespace {

using test::Bytes;
using test::errorOf;
using test::TableBuilder;
using test::TempDir;

// Two records, which is where the RecordCount of 2 expected after a load comes from. Each call
// builds a new byte vector, so a test may damage its copy before writing it.
Bytes smallTable()
{
    return TableBuilder()
        .field("NAME", 'C', 10)
        .field("QTY", 'N', 6, 2)
        .record({"Anna", "12.50"})
        .record({"Bob", "-3.00"})
        .bytes();
}

TEST(TADOQuery, DefaultsOfTheClientCursor)
{
    TADOQuery query;
    EXPECT_EQ(query.CursorLocation(), TCursorLocation::clUseClient);
    EXPECT_EQ(query.CursorType(), TCursorType::ctKeyset);
    EXPECT_EQ(query.LockType(), TADOLockType::ltOptimistic);
    EXPECT_EQ(query.CommandType(), TCommandType::cmdText);
    EXPECT_EQ(query.parameterCount(), 0);
    EXPECT_EQ(query.Connection(), nullptr);
    EXPECT_TRUE(query.ConnectionString().empty());
    EXPECT_TRUE(query.CommandText().empty());
    EXPECT_FALSE(query.Active());
}

TEST(TADOQuery, SqlLinesBecomeTheCommandEachWithCrLf)
{
    TADOQuery query;
    query.SQL().Add(u"select *");
    query.SQL().Add(u"from holdings.dbf");
    EXPECT_EQ(query.CommandText(), WideString(u"select *\r\nfrom holdings.dbf\r\n"));
    // Clear has to empty the command as well: the statement added next would otherwise follow the
    // two old lines.
    query.SQL().Clear();
    EXPECT_TRUE(query.CommandText().empty());
    query.SQL().Add(u"select * from holdings.dbf");
    EXPECT_EQ(query.CommandText(), WideString(u"select * from holdings.dbf\r\n"));
}

TEST(TADOQuery, OpeningWithNeitherConnectionNorCommandIsAnError)
{
    TADOQuery query;
    // Connection and command are both missing here, so this also fixes the order of the checks:
    // the connection is reported first.
    EXPECT_EQ(errorOf([&] { query.Open(); }), DataError::NoConnection);
    TADOConnection connection;
    // The linked connection has no connection string, yet the link alone gets past the first
    // check, and the missing command is reported next.
    query.setConnection(&connection);
    EXPECT_EQ(errorOf([&] { query.Open(); }), DataError::NoCommand);
    EXPECT_FALSE(query.Active());
}

// The load's steps on a query that FormCreate linked to a connection.
class QueryLink : public testing::Test {
protected:
    QueryLink() { m_query.setConnection(&m_connection); }
    // Runs the same steps each time, so a test can call it repeatedly to reload or to move on
    // after a failure. An error from Open passes through to the caller, with the strings and SQL
    // already set.
    void load(const std::filesystem::path& folder)
    {
        m_query.Close();
        m_connection.setConnectionString(test::connectionStringFor(folder));
        // The query's own string is still empty on the first load, so this changes it and drops
        // the link made in the constructor.
        m_query.setConnectionString(m_connection.ConnectionString());
        // Without this a second load would append the statement to the first one instead of
        // replacing it.
        m_query.SQL().Clear();
        m_query.SQL().Add(u"select * from holdings.dbf");
        m_query.Open();
    }
    // Members are destroyed in reverse order, so the query goes first, while the connection it may
    // be linked to and the folder holding its open file still exist.
    TempDir m_dir;
    TADOConnection m_connection;
    TADOQuery m_query;
};

TEST_F(QueryLink, OwnConnectionStringDropsTheLinkAndLoads)
{
    m_dir.write("holdings.dbf", smallTable());
    load(m_dir.path());
    EXPECT_TRUE(m_query.Active());
    EXPECT_EQ(m_query.Connection(), nullptr);
    EXPECT_EQ(m_query.ConnectionString(), m_connection.ConnectionString());
    EXPECT_FALSE(m_connection.Connected()); // the program's connection is never opened
    EXPECT_EQ(m_query.RecordCount(), 2);
    load(m_dir.path()); // a second press reloads
    EXPECT_TRUE(m_query.Active());
    EXPECT_EQ(m_query.RecordCount(), 2);
}

TEST_F(QueryLink, SameTextKeepsTheLink)
{
    // The query has no string of its own yet, so this sets the text it already has. Only a change
    // of text drops the link.
    m_query.setConnectionString(WideString());
    EXPECT_EQ(m_query.Connection(), &m_connection);
}

TEST_F(QueryLink, FailedLoadLeavesQueryClosedWithOwnStringThenALaterLoadWorks)
{
    // The folder exists but is still empty, so the load fails at Open, after the query's string
    // was set. That is why the link is gone and the new string remains although nothing was
    // opened.
    EXPECT_EQ(errorOf([&] { load(m_dir.path()); }), DataError::TableNotFound);
    EXPECT_FALSE(m_query.Active());
    EXPECT_EQ(m_query.Connection(), nullptr);
    EXPECT_EQ(m_query.ConnectionString(), test::connectionStringFor(m_dir.path()));
    m_dir.write("holdings.dbf", smallTable());
    load(m_dir.path());
    EXPECT_EQ(m_query.RecordCount(), 2);
}

TEST_F(QueryLink, FolderRemovedSinceTheLastLoadIsReported)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows removes no folder while the query holds a file in it open";
#endif
    // A subfolder is used so that it can be deleted while the fixture's own folder stays.
    const auto folder = m_dir / "data";
    std::filesystem::create_directory(folder);
    m_dir.write("data/holdings.dbf", smallTable());
    load(folder);
    std::filesystem::remove_all(folder);
    // The table loaded a moment ago, so this shows that a reload looks at the disk again and
    // reports the missing folder, not a missing table.
    EXPECT_EQ(errorOf([&] { load(folder); }), DataError::FolderNotFound);
}

// A folder written in Windows form is named as the platform writes it, whichever error
// names it: the user sees one form of the same folder.
struct FolderTextCase {
    const char* name;
    bool folderExists;
    DataError code;
    // Index of the folder among the error's values: 0 when the folder is the first value, 1 when
    // another value precedes it.
    std::size_t folderArg;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// struct's raw bytes.
void PrintTo(const FolderTextCase& c, std::ostream* os) { *os << c.name; }

class ErrorNamingTheFolder : public testing::TestWithParam<FolderTextCase> { };

TEST_P(ErrorNamingTheFolder, UsesThePlatformsForm)
{
    const FolderTextCase& c = GetParam();
    TempDir dir;
    const std::filesystem::path folder = dir / "Shared" / "Data";
    if (c.folderExists)
        std::filesystem::create_directories(folder);
    std::string windows = folder.string();
    // On Linux a folder /tmp/x/Shared/Data goes into the connection string as \tmp\x\Shared\Data,
    // and the error must give it back with forward slashes.
    std::replace(windows.begin(), windows.end(), '/', '\\');
    TADOQuery query;
    query.setConnectionString(
        widen("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + windows + ";Extended Properties=\"dBASE 5.0\";"));
    query.SQL().Add(u"select * from holdings.dbf");
    try {
        query.Open();
        FAIL() << "opened";
    } catch (const EDatabaseError& e) {
        ASSERT_EQ(e.code(), c.code) << e.what();
        // Guards the index below: a folderArg of 1 needs at least two values.
        ASSERT_GT(e.values().size(), c.folderArg);
        EXPECT_EQ(narrow(e.values()[c.folderArg]), folder.string());
        EXPECT_NE(std::string(e.what()).find(folder.string()), std::string::npos) << e.what();
#ifndef _WIN32
        EXPECT_EQ(std::string(e.what()).find('\\'), std::string::npos) << e.what();
#endif
    }
}

// Creating the folder in the second case lets Open get as far as the table lookup, so the two
// cases reach different errors that both name the folder.
INSTANTIATE_TEST_SUITE_P(Cases, ErrorNamingTheFolder,
                         testing::Values(FolderTextCase{"FolderMissing", false, DataError::FolderNotFound, 0},
                                         FolderTextCase{"TableMissing", true, DataError::TableNotFound, 1}),
                         [](const testing::TestParamInfo<FolderTextCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(TADOQuery, ChangingSqlClosesAnOpenQuery)
{
    TempDir dir;
    dir.write("t.dbf", smallTable());
    TADOQuery query;
    test::pointQuery(query, dir.path(), "t");
    query.Open();
    ASSERT_TRUE(query.Active());
    // The added line is only an SQL comment, so it is the change of text, not of meaning, that
    // closes the query.
    query.SQL().Add(u"-- more");
    EXPECT_FALSE(query.Active());
}

TEST(TADOQuery, RefusedTableNamesTheFileAndTheReason)
{
    TempDir dir;
    Bytes bytes = smallTable();
    dbase::test::putU16(bytes, dbase::layout::kHeaderLength, 5); // smaller than the header itself
    dir.write("t.dbf", bytes);
    TADOQuery query;
    test::pointQuery(query, dir.path(), "t.dbf");
    try {
        query.Open();
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.code(), DataError::TableRefused);
        ASSERT_EQ(e.values().size(), 1u);
        EXPECT_EQ(e.values()[0], widen((dir / "t.dbf").string()));
        ASSERT_EQ(e.reasons().size(), 1u);
        // The wording is left open; the reason only has to carry some text.
        EXPECT_FALSE(e.reasons()[0].text.empty());
    }
    EXPECT_FALSE(query.Active());
    // Reading the file back shows that the refusal changed none of its bytes, the bad header
    // length included.
    EXPECT_EQ(TempDir::read(dir / "t.dbf"), bytes);
}

TEST(TADOQuery, NoBadInputTouchesAnyFile)
{
    TempDir dir;
    dir.write("holdings.dbf", smallTable());
    dir.write("HOLDINGS.DBT", Bytes(512, 0));
    // Taken once before the loop and compared after it, so a change made by one of the cases shows
    // up at the end.
    const auto before = hv::test::folderSnapshot(dir.path());
    const WideString good = test::connectionStringFor(dir.path());
    // The first four pairs spoil the connection string: an unclosed quote, another provider, the
    // Text format, and a further Data Source naming a folder that does not exist. The last three
    // keep the good string and spoil the command: an update, a path leading out of the folder, and
    // a table that is not there.
    const std::pair<WideString, WideString> bad[] = {
        {u"Provider=\"Microsoft.Jet.OLEDB.4.0", u"select * from holdings"},
        {u"Provider=Other;Data Source=" + widen(dir.path().string()), u"select * from holdings"},
        {u"Provider=Microsoft.Jet.OLEDB.4.0;Extended Properties=Text;Data Source=" + widen(dir.path().string()),
         u"select * from holdings"},
        {good + u"Data Source=" + widen((dir / "none").string()), u"select * from holdings"},
        {good, u"update holdings set qty = 0"},
        {good, u"select * from ../holdings"},
        {good, u"select * from other"},
    };
    for (const auto& [connection, command] : bad) {
        TADOQuery query;
        query.setConnectionString(connection);
        query.SQL().Add(command);
        EXPECT_THROW(query.Open(), EDatabaseError) << narrow(connection) << " / " << narrow(command);
        EXPECT_FALSE(query.Active());
    }
    EXPECT_EQ(hv::test::folderSnapshot(dir.path()), before);
}

// Tables other tools wrote open through the query (the file name looked up ignoring case)
// and show what the engine reads, or are refused with a clear error.
TEST(TADOQuery, CorpusTablesOpenOrAreRefusedCleanly)
{
    const std::filesystem::path corpus = HV_CORPUS_DIR;
    if (!std::filesystem::is_directory(corpus))
        GTEST_SKIP() << "no corpus at " << corpus;
    int opened = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(corpus)) {
        const std::string ext = entry.path().extension().string();
        // Just these two spellings are taken; a file ending in .Dbf would be passed over.
        if (ext != ".dbf" && ext != ".DBF")
            continue;
        SCOPED_TRACE(entry.path().string());
        std::string lower = entry.path().filename().string();
        // The cast matters: tolower is undefined for a negative char, which a non-ASCII byte in a
        // file name can be.
        for (char& ch : lower)
            ch = char(std::tolower(static_cast<unsigned char>(ch)));
        TADOQuery query;
        test::pointQuery(query, entry.path().parent_path(), "[" + lower + "]");
        try {
            query.Open();
        } catch (const EDatabaseError& e) {
            // Since the file is known to exist, a refusal is the one error accepted; TableNotFound
            // here would mean the lower-cased name was not matched.
            EXPECT_EQ(e.code(), DataError::TableRefused) << e.what();
            continue;
        }
        ++opened;
        auto table = dbase::Table::open(entry.path(), {.codePage = std::nullopt, .readOnly = true});
        ASSERT_TRUE(table);
        // Builds a line of field names and then one line per displayed row, tab-separated, so a
        // single comparison covers names, order, row count and values.
        std::string ours;
        for (int f = 0; f < query.FieldCount(); ++f)
            ours += (f ? "\t" : "") + hv::test::escapeTsv(narrow(query.Fields(f).FieldName()));
        ours += "\n";
        for (int r = 0; r < query.displayRowCount(); ++r) {
            for (int f = 0; f < query.FieldCount(); ++f) {
                // Only valid dates are rewritten, 2024/01/31 to 2024-01-31. An invalid date cell
                // keeps its text, and the length test comes before the indexing of positions 4 and
                // 7.
                std::string shown = narrow(query.displayTextAt(r, f));
                // A date reads yyyy/MM/dd in a grid, YYYY-MM-DD in the engine's dump.
                if (query.Fields(f).DataType() == TFieldType::ftDate && query.isValidAt(r, f) && shown.size() == 10 &&
                    shown[4] == '/' && shown[7] == '/')
                    shown[4] = shown[7] = '-';
                ours += (f ? "\t" : "") + hv::test::escapeTsv(shown);
            }
            ours += "\n";
        }
        EXPECT_EQ(ours, hv::test::engineDump(**table));
    }
    // Keeps the test from passing when nearly every table is refused, since refusals are skipped
    // above.
    EXPECT_GT(opened, 30);
}

} // namespace
} // namespace data
