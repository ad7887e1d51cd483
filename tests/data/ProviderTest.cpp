/*
 * Follows the way from a connection string and a select statement to one table file. openDatabase
 * turns the string into a folder, SelectCommand::parse turns the statement into a table name, and
 * locate looks that name up in a folder. Refusals are checked by error code, and in many cases
 * also by the values the error carries. The last tests cover the connection component, which
 * stores its text unchecked and judges it only when it is opened. Tests that need files make their
 * own temporary folder, so they can run in any order.
 */
#include <algorithm>
#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "data/EDatabaseError.h"
#include "data/SelectCommand.h"
#include "data/TADOConnection.h"
#include "DataFixture.h"

namespace data {
namespace {

using test::TempDir;

// ---- the provider, driver and folder ----------------------------------------------------

struct ProviderCase {
    const char* name;
    std::string text; // "$DIR" stands for an existing folder
    DataError code;
    // What the error must carry, in order: its values first, then the ids of its reasons.
    std::vector<std::string> args; // "$DIR" as above
};

void PrintTo(const ProviderCase& c, std::ostream* os) { *os << c.name; }

// Needed because the temporary folder is known only when the test runs, while the cases are built
// before that. The search starts from the front after each replacement, so dir itself must not
// contain "$DIR" or the loop would not end.
std::string substitute(std::string s, const std::string& dir)
{
    for (std::size_t at; (at = s.find("$DIR")) != std::string::npos;)
        s.replace(at, 4, dir);
    return s;
}

class ProviderRefuses : public testing::TestWithParam<ProviderCase> { };

TEST_P(ProviderRefuses, WithCodeAndArguments)
{
    TempDir dir;
    // Gives the case that names a file as its folder something real to point at.
    std::ofstream(dir / "t.dbf") << "x";
    const ProviderCase& c = GetParam();
    try {
        openDatabase(widen(substitute(c.text, dir.path().string())));
        FAIL() << "opened";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.code(), c.code) << e.what();
        // Values and reason ids go into one list, so a single comparison checks their content,
        // number and order.
        std::vector<std::string> args;
        for (const auto& a : e.values())
            args.push_back(narrow(a));
        for (const auto& r : e.reasons()) // then the text ids of its reasons
            args.emplace_back(data::reasonKey(r.id));
        std::vector<std::string> expected;
        for (const auto& a : c.args) {
            std::string text = substitute(a, dir.path().string());
#ifdef _WIN32
            // Folders are named as the platform writes them: with backslashes here.
            if (c.code == DataError::FolderNotFound || c.code == DataError::TableNotFound)
                std::replace(text.begin(), text.end(), '/', '\\');
#endif
            expected.push_back(text);
        }
        EXPECT_EQ(args, expected);
    }
}

// A key that is absent is reported as an empty value. Where Provider is given twice the last one
// counts, so that case reports Evil, and it does so although its folder x is not there either: the
// provider is judged first. The driver text must match as a whole, so "dBASE 5.0;HDR=Yes" is
// refused. In the malformed case the 10 matches the opening quote, the tenth character of the
// string.
INSTANTIATE_TEST_SUITE_P(
    OpenDatabase, ProviderRefuses,
    testing::Values(
        ProviderCase{"Empty", "", DataError::ProviderNotFound, {""}},
        ProviderCase{"NoProvider", "Data Source=$DIR;Extended Properties=dBASE 5.0", DataError::ProviderNotFound, {""}},
        ProviderCase{"OtherProvider",
                     "Provider=Microsoft.ACE.OLEDB.12.0;Data Source=$DIR;Extended Properties=dBASE 5.0",
                     DataError::ProviderNotFound,
                     {"Microsoft.ACE.OLEDB.12.0"}},
        ProviderCase{"InjectedProviderLosesToLast",
                     "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=x;Provider=Evil;Extended Properties=dBASE 5.0",
                     DataError::ProviderNotFound,
                     {"Evil"}},
        ProviderCase{"NoDriver", "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=$DIR", DataError::DriverNotFound, {""}},
        ProviderCase{"OtherDriver",
                     "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=$DIR;Extended Properties=Paradox 5.x",
                     DataError::DriverNotFound,
                     {"Paradox 5.x"}},
        ProviderCase{"DriverWithExtra",
                     "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=$DIR;Extended Properties=\"dBASE 5.0;HDR=Yes\"",
                     DataError::DriverNotFound,
                     {"dBASE 5.0;HDR=Yes"}},
        ProviderCase{"NoFolder",
                     "Provider=Microsoft.Jet.OLEDB.4.0;Extended Properties=dBASE IV",
                     DataError::FolderNotFound,
                     {""}},
        ProviderCase{"MissingFolder",
                     "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=$DIR/gone;Extended Properties=dBASE 5.0",
                     DataError::FolderNotFound,
                     {"$DIR/gone"}},
        ProviderCase{"FolderIsAFile",
                     "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=$DIR/t.dbf;Extended Properties=dBASE 5.0",
                     DataError::FolderNotFound,
                     {"$DIR/t.dbf"}},
        ProviderCase{
            "WindowsDrive",
            R"(Provider=Microsoft.Jet.OLEDB.4.0;Data Source=C:\Program Files\Common Files\Merivane Shared\Data;User ID=Admin;Jet OLEDB:Database Password="";Extended Properties="dBASE 5.0";)",
            DataError::FolderNotFound,
            {"C:/Program Files/Common Files/Merivane Shared/Data"}},
        ProviderCase{"MissingFolderInWindowsForm",
                     R"(Provider=Microsoft.Jet.OLEDB.4.0;Data Source=$DIR\gone\Data;Extended Properties=dBASE 5.0)",
                     DataError::FolderNotFound,
                     {"$DIR/gone/Data"}},
        ProviderCase{"Malformed",
                     "Provider=\"Microsoft.Jet.OLEDB.4.0",
                     DataError::MalformedConnectionString,
                     {"10", "unterminated-quote"}}),
    [](const testing::TestParamInfo<ProviderCase>& info) { return std::string(info.param.name); });

TEST(OpenDatabase, AcceptsEachDriverAndAnyCase)
{
    TempDir dir;
    for (const char* driver : {"dBASE 5.0", "dbase iv", "DBASE III"}) {
        // Mixes the freedoms the format allows: keys and values in other letter case, spaces
        // around the equals sign and before the semicolon, and single quotes. The user name and
        // password do not keep the folder from opening.
        const auto db = openDatabase(widen("provider=MICROSOFT.JET.OLEDB.4.0; data source = " + dir.path().string() +
                                           " ;extended properties='" + driver + "';user id=someone;password=secret"));
        EXPECT_EQ(db.folder, dir.path()) << driver;
    }
}

TEST(OpenDatabase, BackslashIsASeparatorAndALeadingOneTheRoot)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "Merivane Shared" / "Data");
    // Where paths use slashes, the absolute path turns into one that starts with a backslash, and
    // that first one has to be read as the root rather than as part of a relative name.
    std::string windows = (dir / "Merivane Shared" / "Data").string();
    for (char& ch : windows)
        if (ch == '/')
            ch = '\\';
    const auto db = openDatabase(
        widen("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + windows + ";Extended Properties=\"dBASE 5.0\";"));
    // Compares which folder is meant, not how its path is spelled.
    EXPECT_TRUE(std::filesystem::equivalent(db.folder, dir / "Merivane Shared" / "Data"));
}

TEST(OpenDatabase, QuotedFolderWithSemicolonOpens)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows allows no quote in a file name";
#endif
    TempDir dir;
    // The name holds everything that could break the string apart: a semicolon, a text that looks
    // like another Provider entry, and double quotes. It has to come back as one value.
    const auto odd = dir / "x;Provider=Other \"q\"";
    std::filesystem::create_directories(odd);
    const auto db = openDatabase(test::connectionStringFor(odd));
    EXPECT_EQ(db.folder, odd);
}

// ---- the command ------------------------------------------------------------------------

struct CommandCase {
    const char* name;
    WideString text;
    WideString table; // empty: refused
    // Counts only for cases with an empty table; the default fits statements of the wrong form,
    // and the others name BadTableName.
    DataError code = DataError::UnsupportedStatement;
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class Command : public testing::TestWithParam<CommandCase> { };

TEST_P(Command, ParsesOrRefuses)
{
    const CommandCase& c = GetParam();
    if (!c.table.empty()) {
        EXPECT_EQ(SelectCommand::parse(c.text).tableName, c.table);
        return;
    }
    try {
        SelectCommand::parse(c.text);
        FAIL() << "parsed";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.code(), c.code) << e.what();
        if (c.code == DataError::UnsupportedStatement) { // quotes the statement, trimmed
            // Cuts trailing spaces and line ends only; leading ones would stay. For the empty
            // statement find_last_not_of returns npos, and adding 1 wraps to 0, so the expected
            // text is empty as well.
            const WideString trimmed = c.text.substr(0, c.text.find_last_not_of(u" \r\n") + 1);
            EXPECT_EQ(e.values(), std::vector<WideString>{trimmed});
        }
    }
}

// Accepted statements give the name just as written: letter case is kept and no extension is
// added. One closing semicolon is allowed, but text after it is not. Brackets let a name contain
// spaces. A statement of the right form whose name holds a path separator, is just dots or is
// blank gets BadTableName instead of UnsupportedStatement.
INSTANTIATE_TEST_SUITE_P(
    SelectCommand, Command,
    testing::Values(CommandCase{"AsTheLoadGivesIt", u"select * from holdings.dbf\r\n", u"holdings.dbf"},
                    CommandCase{"UpperCase", u"SELECT * FROM HOLDINGS", u"HOLDINGS"},
                    CommandCase{"MixedSpaceAndLineBreaks", u"  Select\t*\r\n  From\r\n holdings ;\r\n", u"holdings"},
                    CommandCase{"NoSpaceAroundStar", u"select*from holdings", u"holdings"},
                    CommandCase{"Bracketed", u"select * from [my holdings.dbf];", u"my holdings.dbf"},
                    CommandCase{"Empty", u"", u""}, CommandCase{"Columns", u"select name from holdings", u""},
                    CommandCase{"Delete", u"delete from holdings", u""},
                    CommandCase{"Where", u"select * from holdings where qty > 1", u""},
                    CommandCase{"SecondStatement", u"select * from holdings; drop table holdings", u""},
                    CommandCase{"NoTable", u"select * from ", u""},
                    CommandCase{"Unclosed", u"select * from [holdings", u""},
                    CommandCase{"GluedKeyword", u"selectx * from holdings", u""},
                    CommandCase{"ParentFolder", u"select * from ../holdings.dbf", u"", DataError::BadTableName},
                    CommandCase{"DotDotInBrackets", u"select * from [..]", u"", DataError::BadTableName},
                    CommandCase{"Slash", u"select * from data/holdings", u"", DataError::BadTableName},
                    CommandCase{"Backslash", u"select * from [c:\\x\\holdings.dbf]", u"", DataError::BadTableName},
                    CommandCase{"BlankBrackets", u"select * from [  ]", u"", DataError::BadTableName}),
    [](const testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

class TableLookup : public testing::Test {
protected:
    // The single byte is no valid table, which is enough here: locating needs a file of that name
    // and does not depend on its content.
    void touch(const std::string& name) { std::ofstream(m_dir / name) << "x"; }
    std::string locate(const WideString& table)
    {
        // Builds the command straight from a name without parse, so these tests exercise the
        // lookup alone. Only the file name is returned, because the folder differs on each run.
        return SelectCommand{table}.locate(m_dir.path()).filename().string();
    }
    TempDir m_dir;
};

TEST_F(TableLookup, ExactNameFirstElseTheOneCaseInsensitiveMatch)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows' file names ignore case: names that differ only in case are one file";
#endif
    touch("HOLDINGS.DBF");
    EXPECT_EQ(locate(u"holdings.dbf"), "HOLDINGS.DBF");
    EXPECT_EQ(locate(u"Holdings"), "HOLDINGS.DBF"); // extension added
    // From here on both spellings exist. Each request matches one of them exactly, so neither is
    // ambiguous, and each gets its own file.
    touch("holdings.dbf");
    EXPECT_EQ(locate(u"holdings.dbf"), "holdings.dbf");
    EXPECT_EQ(locate(u"HOLDINGS.DBF"), "HOLDINGS.DBF");
}

TEST_F(TableLookup, TwoCaseInsensitiveMatchesAreAmbiguous)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows' file names ignore case: names that differ only in case are one file";
#endif
    touch("HOLDINGS.DBF");
    touch("Holdings.dbf");
    // Neither file is spelled as asked, so there is no exact match to prefer, and the lookup
    // refuses rather than picking one.
    EXPECT_EQ(test::errorOf([&] { locate(u"holdings.dbf"); }), DataError::AmbiguousTable);
}

TEST_F(TableLookup, MissingOrNotAFileIsNotFound)
{
    // The name fits but belongs to a folder, and the .bak file only begins with the wanted name;
    // neither may be taken for the table.
    std::filesystem::create_directory(m_dir / "holdings.dbf");
    touch("holdings.dbf.bak");
    try {
        locate(u"holdings");
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.code(), DataError::TableNotFound);
        // The error repeats the name as it was asked for, without the extension the lookup adds,
        // followed by the folder searched.
        EXPECT_EQ(e.values(), (std::vector<WideString>{u"holdings", widen(m_dir.path().string())}));
    }
}

TEST_F(TableLookup, RefusesANameThatLeavesTheFolder)
{
    std::filesystem::create_directory(m_dir / "sub");
    std::ofstream(m_dir / "sub" / "t.dbf") << "x";
    // Made without parse, which would have refused this name already. It shows that locate checks
    // the name itself; TableNotFound here would mean it had searched for the file first.
    const SelectCommand sneaky{u"../t.dbf"};
    EXPECT_EQ(test::errorOf([&] { sneaky.locate(m_dir / "sub"); }), DataError::BadTableName);
}

// ---- the connection component -----------------------------------------------------------

TEST(TADOConnection, StoresAnyTextUncheckedAndReadsItBackExactly)
{
    const WideString holdings =
        uR"(Provider=Microsoft.Jet.OLEDB.4.0;Data Source=C:\Program Files\Common Files\Merivane Shared\Data;User ID=Admin;Jet OLEDB:Database Password="";Extended Properties="dBASE 5.0";)";
    TADOConnection connection;
    EXPECT_TRUE(connection.LoginPrompt());
    EXPECT_FALSE(connection.Connected());
    connection.setConnectionString(holdings);
    EXPECT_EQ(connection.ConnectionString(), holdings);
    // A string that cannot be parsed is still accepted and read back unchanged. The error appears
    // only at Open, and the connection stays closed after it.
    connection.setConnectionString(u"a=\"unterminated");
    EXPECT_EQ(connection.ConnectionString(), WideString(u"a=\"unterminated"));
    EXPECT_FALSE(connection.Connected());
    EXPECT_EQ(test::errorOf([&] { connection.Open(); }), DataError::MalformedConnectionString);
    EXPECT_FALSE(connection.Connected());
}

TEST(TADOConnection, OpensAFolderAndClosesWhenTheTextChanges)
{
    TempDir dir;
    TADOConnection connection;
    connection.setConnectionString(test::connectionStringFor(dir.path()));
    connection.setConnected(true);
    EXPECT_TRUE(connection.Connected());
    EXPECT_EQ(connection.database().folder, dir.path());
    connection.setConnectionString(connection.ConnectionString()); // same text: stays open
    EXPECT_TRUE(connection.Connected());
    // Different text closes the connection at once, and setting it raises no error although the
    // new folder does not exist.
    connection.setConnectionString(test::connectionStringFor(dir / "other"));
    EXPECT_FALSE(connection.Connected());
    // Asking the closed connection for its database goes by the new text, so the absent folder is
    // reported here and the earlier folder is not returned.
    EXPECT_EQ(test::errorOf([&] { connection.database(); }), DataError::FolderNotFound);
}

} // namespace
} // namespace data
