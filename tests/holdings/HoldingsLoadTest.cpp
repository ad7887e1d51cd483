/*
 * Tests loadHoldings on real tables in temporary folders, checking both what the query shows and
 * what the file holds. The fixture connects the two components and points the common files lookup
 * at a folder; a test then writes a table there, loads, and often edits and loads again. Two kinds
 * of failure are kept apart. When the table cannot be opened, the query ends closed, ready for a
 * later load. When a pending edit cannot be posted, the load stops earlier and the query stays
 * open with the edit intact.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "HoldingsFixture.h"
#include "ScopedEnvironment.h"
#include "data/EDatabaseError.h"
#include "data/TADOConnection.h"
#include "data/TADOQuery.h"
#include "holdings/ConnectionSettings.h"
#include "holdings/HoldingsLoad.h"
#include "shell/SpecialFolder.h"

namespace {

using namespace holdings_test;
using data::DataError;
using data::EDatabaseError;
using data::TDataSetState;
using testing_env::ScopedEnvironment;

using Rows = std::vector<std::vector<std::string>>;

// Gives the rows the shape shownRows returns, with cells in column order, so one comparison covers
// the whole table.
Rows asRows(const std::vector<Holding>& holdings)
{
    Rows rows;
    for (const Holding& h : holdings)
        rows.push_back({h.symbol, h.name, h.shares, h.price, h.bought, h.active, h.notes});
    return rows;
}

// A common files folder of the test's choosing. On Linux the fixture sets the variable the
// platform's lookup reads; Windows' lookup is the shell's own, so there it stands in.
class FolderProvider : public shell::SpecialFolderProvider {
public:
    explicit FolderProvider(std::u16string folder)
        : m_folder(std::move(folder))
    {
    }
    // Answers for the common files folder alone; a request for another folder finds nothing, so a
    // load that asked for the wrong one would fail.
    std::optional<std::u16string> folderPath(int csidl) const override
    {
        return csidl == shell::CSIDL_PROGRAM_FILES_COMMON ? std::optional(m_folder) : std::nullopt;
    }

private:
    std::u16string m_folder;
};

// The main window's two data components as its creation handler leaves them, and the
// common files folder pointed at a temporary folder.
class HoldingsLoad : public testing::Test {
protected:
    // Starts with the query attached to the connection component. A load ends that link, so tests
    // that load twice also cover a query that has no connection component left.
    void SetUp() override
    {
        ADOConnection1.setConnected(false);
        ADOConnection1.setLoginPrompt(false);
        ADOQuery1.setConnection(&ADOConnection1);
        pointAt(m_common.path());
    }

    void pointAt(const fs::path& commonFiles)
    {
#ifdef _WIN32
        // The installed lookup is built from *m_folder, so it is taken down before that object is
        // replaced and set up again afterwards. A test may call pointAt several times.
        m_lookup.reset();
        m_folder.emplace(commonFiles.u16string());
        m_lookup.emplace(*m_folder);
#else
        // The earlier setting ends before the next begins, so a second pointAt in a test does not
        // nest inside the first.
        m_env.reset();
        m_env.emplace("CommonProgramFiles", commonFiles.string());
#endif
    }

    void load() { holdings::loadHoldings(ADOConnection1, ADOQuery1); }

    // The connection string a load from this common files folder composes.
    static std::u16string composedFor(const fs::path& commonFiles)
    {
        // Uses the same composing functions as the program, so a match shows that the load passes
        // their result on unchanged. Whether the text itself is right is tested in
        // ConnectionSettingsTest.cpp.
        return holdings::connectionString(holdings::dataFolder(data::widen(commonFiles.string())));
    }

    // Walks the query from first row to last and leaves the cursor at the end, so a test that
    // needs a certain row must move there again. The result is indexed by row and then field:
    // shownRows()[0][1] is the first row's NAME.
    Rows shownRows()
    {
        Rows rows;
        for (ADOQuery1.First(); !ADOQuery1.Eof(); ADOQuery1.Next()) {
            std::vector<std::string> row;
            for (int i = 0; i < ADOQuery1.FieldCount(); ++i)
                row.push_back(data::narrow(ADOQuery1.Fields(i).AsString()));
            rows.push_back(row);
        }
        return rows;
    }

    std::vector<std::string> fieldNames()
    {
        std::vector<std::string> names;
        for (int i = 0; i < ADOQuery1.FieldCount(); ++i)
            names.push_back(data::narrow(ADOQuery1.Fields(i).FieldName()));
        return names;
    }

    // The state a failed load leaves: closed, with its own copy of the composed text.
    void expectFailedState(const fs::path& commonFiles)
    {
        // A closed query alone would not do: the link to the connection component must be gone and
        // the composed text must be the query's own, as after a load that works.
        EXPECT_FALSE(ADOQuery1.Active());
        EXPECT_EQ(ADOQuery1.Connection(), nullptr);
        EXPECT_EQ(data::narrow(ADOQuery1.ConnectionString()), data::narrow(composedFor(commonFiles)));
        EXPECT_FALSE(ADOConnection1.Connected());
    }

    // Members are destroyed in reverse order, so the folder declared first is removed last, after
    // the query and its hold on the table's files are gone.
    TempDir m_common;
    // Used on Linux only; the two members after it serve Windows.
    std::optional<ScopedEnvironment> m_env;
    std::optional<FolderProvider> m_folder;
    // Declared after m_folder so that it is destroyed first, as it is built from that object.
    std::optional<shell::ScopedSpecialFolderProvider> m_lookup;
    data::TADOConnection ADOConnection1;
    // Declared after the connection, which it may still point to, so the query is destroyed first.
    data::TADOQuery ADOQuery1;
};

TEST_F(HoldingsLoad, BeforeTheFirstLoadTheQueryHasNoCommand)
{
    EXPECT_FALSE(ADOQuery1.Active());
    EXPECT_EQ(ADOQuery1.Connection(), &ADOConnection1);
    // No SQL is set before a load, so opening the table depends on loadHoldings supplying the
    // command.
    EXPECT_TRUE(ADOQuery1.CommandText().empty());
}

TEST_F(HoldingsLoad, OpensEveryRecordAndField)
{
    writeHoldings(m_common.path(), sampleHoldings());
    load();

    ASSERT_TRUE(ADOQuery1.Active());
    EXPECT_EQ(fieldNames(), kFieldNames);
    EXPECT_EQ(shownRows(), asRows(sampleHoldings()));

    // The query now holds its own copy of the composed text and runs the one SQL line; the
    // connection component only held the text and was never opened.
    EXPECT_EQ(ADOQuery1.Connection(), nullptr);
    EXPECT_EQ(data::narrow(ADOQuery1.ConnectionString()), data::narrow(composedFor(m_common.path())));
    EXPECT_EQ(data::narrow(ADOConnection1.ConnectionString()), data::narrow(composedFor(m_common.path())));
    EXPECT_FALSE(ADOConnection1.Connected());
    ASSERT_EQ(ADOQuery1.SQL().Count(), 1);
    // The SQL is a list of lines, and its text ends each line with a line break. That is why one
    // line reads back with \r\n although queryText() has none.
    EXPECT_EQ(data::narrow(ADOQuery1.CommandText()), "select * from holdings.dbf\r\n");
}

TEST_F(HoldingsLoad, EmptyTableGivesFieldsAndNoRows)
{
    writeHoldings(m_common.path(), {});
    load();
    ASSERT_TRUE(ADOQuery1.Active());
    EXPECT_EQ(fieldNames(), kFieldNames);
    // An empty table is a successful load: the query is open and knows its fields, unlike after a
    // failure.
    EXPECT_EQ(ADOQuery1.RecordCount(), 0);
}

TEST_F(HoldingsLoad, ReloadShowsWhatAnotherProgramChanged)
{
    const fs::path file = writeHoldings(m_common.path(), sampleHoldings());
    load();
    // Kept to show that a second load composes the same text again and does not add to what the
    // query already has.
    const data::WideString ownText = ADOQuery1.ConnectionString();

    // Record 1, field 3 is the second row's price, which goes from 61.20 to 63.10. The change and
    // the new row go straight into the file, so only a fresh read of it can show them.
    changeCell(file, 1, 3, "63.10");
    const Holding added{"DNMR", "Dunmore Orchards", "30", "120.00", "2026-12-01", "true", "New."};
    appendHolding(file, added);
    load();

    std::vector<Holding> expected = sampleHoldings();
    expected[1].price = "63.10";
    expected.push_back(added);
    EXPECT_EQ(shownRows(), asRows(expected));
    EXPECT_EQ(ADOQuery1.ConnectionString(), ownText);
    EXPECT_EQ(ADOQuery1.Connection(), nullptr);
}

// Folder names the connection string must carry unchanged to the provider.
struct FolderCase {
    // Used as the end of the test's name, so it holds only letters, while the folder may hold
    // anything the file system takes.
    const char* name;
    const char* folder;
};

void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class HoldingsLoadFolder : public HoldingsLoad, public testing::WithParamInterface<FolderCase> { };

TEST_P(HoldingsLoadFolder, Loads)
{
#ifdef _WIN32
    const std::string_view folder = GetParam().folder;
    if (folder.find('"') != std::string_view::npos || folder.ends_with(' '))
        GTEST_SKIP() << "Windows allows no quote in a file name, nor a space at its end";
#endif
    // The awkward name is one real folder below the temporary one. The table is written through
    // file system paths and then found through the connection string, so a name altered on the way
    // would not lead to it.
    const fs::path common = m_common.path() / GetParam().folder;
    writeHoldings(common, sampleHoldings());
    pointAt(common);
    load();
    ASSERT_TRUE(ADOQuery1.Active());
    EXPECT_EQ(shownRows(), asRows(sampleHoldings()));
}

// The semicolon cases would cut the data source short if the folder were not quoted. The NonAscii
// literal is split after \xa9 because the next letter, e, is a hex digit and would be taken into
// the escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, HoldingsLoadFolder,
    testing::Values(FolderCase{"Spaces", "Common Files"}, FolderCase{"Semicolon", "common;files"},
                    FolderCase{"WouldPickAnotherProvider", "x;Provider=Other.Provider;Extended Properties=x;"},
                    FolderCase{"Quotes", "the \"shared\" files"}, FolderCase{"Apostrophe", "O'Neill's files"},
                    FolderCase{"TrailingSpace", "spaced "},
                    FolderCase{"NonAscii", "donn\xc3\xa9"
                                           "es \xe5\x85\xb1\xe6\x9c\x89"}),
    [](const testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.name); });

TEST_F(HoldingsLoad, FolderOfTheTrailingSlashVariableLoads)
{
    writeHoldings(m_common.path(), sampleHoldings());
    // The composed folder then has a slash followed by a backslash where the two parts meet, and
    // the table must still be found.
    pointAt(m_common.path().string() + "/");
    load();
    EXPECT_EQ(ADOQuery1.RecordCount(), 3);
}

// --- failed loads ------------------------------------------------------------------------

class NoFolderProvider : public shell::SpecialFolderProvider {
public:
    // Finds no folder whatever is asked for, as when the platform's lookup fails.
    std::optional<std::u16string> folderPath(int) const override { return std::nullopt; }
};

struct FailureCase {
    const char* name;
    DataError code;
    // Gets a fresh temporary folder, which exists but is empty, before the lookup is pointed at
    // it.
    std::function<void(const fs::path& common)> spoil; // makes <common> unloadable
    // Replaces the lookup by one that finds nothing, for the failing load only.
    bool lookupFails = false;
    // An index into the exception's values: 0 where the folder is missing, 1 where the table is.
    // Left empty, the folder is not checked.
    std::optional<std::size_t> folderArg = std::nullopt; // the argument that names the data folder
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class HoldingsLoadFailure : public HoldingsLoad, public testing::WithParamInterface<FailureCase> { };

TEST_P(HoldingsLoadFailure, LeavesTheQueryClosedAndALaterLoadWorks)
{
    const FailureCase& c = GetParam();
    if (c.lookupFails && fs::exists("/Merivane Shared/Data"))
        GTEST_SKIP() << "this machine has a /Merivane Shared/Data folder, where a failed lookup points";
    // A first load that works, so the failure is seen to clear what was shown.
    TempDir good;
    // A separate folder holds the good table, so the failing load cannot find it by chance.
    writeHoldings(good.path(), sampleHoldings());
    pointAt(good.path());
    load();
    ASSERT_TRUE(ADOQuery1.Active());

    TempDir bad;
    c.spoil(bad.path());
    pointAt(bad.path());
    {
        // Declared before the lookup built from it, so it outlives it. The end of this block also
        // brings back the lookup set by pointAt, which the last load needs.
        NoFolderProvider none;
        std::optional<shell::ScopedSpecialFolderProvider> lookup;
        if (c.lookupFails)
            lookup.emplace(none);
        try {
            load();
            ADD_FAILURE() << "the load did not fail";
        } catch (const EDatabaseError& e) {
            // The code is compared and not the wording, which need only be present.
            EXPECT_EQ(e.code(), c.code) << e.what();
            EXPECT_FALSE(std::string(e.what()).empty());
            // The folder composed with backslashes is shown as the platform writes it.
            if (c.folderArg) {
                // After a failed lookup the composed path starts at the root, so the folder named
                // is not below the temporary one. make_preferred gives the separators of the
                // platform the test runs on.
                const std::string folder = c.lookupFails ? fs::path("/Merivane Shared/Data").make_preferred().string()
                                                         : dataFolderUnder(bad.path()).make_preferred().string();
                // Stops the test before the index below could run past the end of the values.
                ASSERT_GT(e.values().size(), *c.folderArg);
                EXPECT_EQ(data::narrow(e.values()[*c.folderArg]), folder);
                EXPECT_NE(std::string(e.what()).find(folder), std::string::npos) << e.what();
            }
        }
        // A failed lookup is the empty folder: Data Source=\Merivane Shared\Data.
        expectFailedState(c.lookupFails ? fs::path() : bad.path());
    }

    // Clears what the case left behind, such as a holdings.dbf that is no table, so that
    // writeHoldings starts from nothing. Where no data folder was ever made, remove_all simply
    // removes nothing.
    fs::remove_all(dataFolderUnder(bad.path()));
    writeHoldings(bad.path(), sampleHoldings());
    // The same query and connection are used again, which shows that the failure left nothing in
    // them that blocks a load.
    load();
    ASSERT_TRUE(ADOQuery1.Active());
    EXPECT_EQ(ADOQuery1.RecordCount(), 3);
}

// Binary mode keeps the bytes as given; text mode on Windows would turn \n into \r\n.
void writeFile(const fs::path& file, const std::string& bytes)
{
    std::ofstream out(file, std::ios::binary);
    out << bytes;
}

// The cases differ in how far a load gets: no folder, a folder with only another .dbf in it, a
// file that is not a table, and a table cut short. The cut at 40 bytes leaves the 32-byte start of
// a dBASE header and only 8 bytes of the first field's 32-byte description.
INSTANTIATE_TEST_SUITE_P(
    Cases, HoldingsLoadFailure,
    testing::Values(FailureCase{"MissingFolder", DataError::FolderNotFound, [](const fs::path&) {}, false, 0},
                    FailureCase{"MissingTable", DataError::TableNotFound,
                                [](const fs::path& common) {
                                    fs::create_directories(dataFolderUnder(common));
                                    writeFile(dataFolderUnder(common) / "other.dbf", "");
                                },
                                false, 1},
                    FailureCase{"NotATable", DataError::TableRefused,
                                [](const fs::path& common) {
                                    fs::create_directories(dataFolderUnder(common));
                                    writeFile(dataFolderUnder(common) / "holdings.dbf", "not a dBASE table at all\n");
                                }},
                    FailureCase{"TruncatedHeader", DataError::TableRefused,
                                [](const fs::path& common) {
                                    const fs::path file = writeHoldings(common, sampleHoldings());
                                    fs::resize_file(file, 40);
                                }},
                    FailureCase{"LookupFails", DataError::FolderNotFound, [](const fs::path&) {}, true, 0}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// A backslash is a character of a Linux folder name, but the data folder is composed in
// Windows form: <common>/a\b would come to name <common>/a/b. The lookup fails instead, so
// the table there is never opened.
TEST_F(HoldingsLoad, BackslashInTheFolderNameOpensNoOtherTable)
{
#ifdef _WIN32
    GTEST_SKIP() << "on Windows a backslash separates folders: the case is Linux's own";
#endif
    if (fs::exists("/Merivane Shared/Data"))
        GTEST_SKIP() << "this machine has a /Merivane Shared/Data folder, where a failed lookup points";
    // The table sits where the path would lead if the backslash were taken as a separator, so
    // opening it by mistake would succeed and be noticed.
    writeHoldings(m_common.path() / "a" / "b", sampleHoldings());
    pointAt(m_common.path().string() + "/a\\b");
    try {
        load();
        ADD_FAILURE() << "loaded " << data::narrow(ADOQuery1.ConnectionString());
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.code(), DataError::FolderNotFound) << e.what();
    }
    // The text must be that of an empty folder, which shows that the name with the backslash was
    // never composed into it.
    expectFailedState(fs::path());
}

// --- a row still being edited when the button is pressed ------------------------------------

// Stands for the grid's cell editor: it hands its text to the field when asked.
class CellEditor : public data::DataSetObserver {
public:
    CellEditor(data::TDataSet& dataSet, const char16_t* field, std::u16string text)
        : m_dataSet(dataSet)
        , m_field(field)
        , m_text(std::move(text))
    {
        // Registers with the data set for its whole life, so the data set must outlive the editor.
        // The fixture's query does, being destroyed after a test's local variables.
        m_dataSet.addObserver(this);
    }
    ~CellEditor() override { m_dataSet.removeObserver(this); }
    void updateData() override
    {
        // Hands over text only while a row is being edited or inserted; in other states the call
        // does nothing, so a load without a pending edit leaves the fields alone.
        if (m_dataSet.State() == TDataSetState::dsEdit || m_dataSet.State() == TDataSetState::dsInsert)
            m_dataSet.FieldByName(m_field).setText(m_text);
    }

private:
    data::TDataSet& m_dataSet;
    // Only the pointer is kept, so the name must outlive the editor; the tests pass string
    // literals.
    const char16_t* m_field;
    std::u16string m_text;
};

TEST_F(HoldingsLoad, ChangedRowIsPostedBeforeTheReload)
{
    const fs::path file = writeHoldings(m_common.path(), sampleHoldings());
    load();
    ADOQuery1.First();
    ADOQuery1.Edit();
    // The edit is left unposted on purpose: the load itself has to post it before it closes the
    // query.
    ADOQuery1.FieldByName(u"NAME").setAsString(u"Alder Ridge Forestry");
    load();

    EXPECT_EQ(ADOQuery1.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(shownRows()[0][1], "Alder Ridge Forestry");
    // Read from the file, since the query alone could show the new name without its having been
    // written.
    EXPECT_EQ(cellInFile(file, 0, 1), "Alder Ridge Forestry");
}

TEST_F(HoldingsLoad, OpenEditorTextIsHandedOverAndPosted)
{
    const fs::path file = writeHoldings(m_common.path(), sampleHoldings());
    load();
    ADOQuery1.Last();
    ADOQuery1.Edit();
    {
        // The test sets no field itself, so 80 can reach the third row, which held 75, only if the
        // load asks the editor for its text before posting.
        CellEditor editor(ADOQuery1, u"SHARES", u"80");
        load();
    }
    EXPECT_EQ(shownRows()[2][2], "80");
    EXPECT_EQ(cellInFile(file, 2, 2), "80");
}

TEST_F(HoldingsLoad, UntouchedNewRowIsDropped)
{
    const fs::path file = writeHoldings(m_common.path(), sampleHoldings());
    load();
    ADOQuery1.Append();
    load();
    EXPECT_EQ(ADOQuery1.RecordCount(), 3);
    // The file is counted too, since a blank record appended there would be a lasting change.
    EXPECT_EQ(openTable(file)->recordCount(), 3u);
}

TEST_F(HoldingsLoad, NewRowWithValuesIsAppended)
{
    const fs::path file = writeHoldings(m_common.path(), sampleHoldings());
    load();
    ADOQuery1.Append();
    // One value is enough to make the new row count as changed. It becomes record 3, after the
    // three sample rows.
    ADOQuery1.FieldByName(u"SYMBOL").setAsString(u"EVRG");
    load();
    EXPECT_EQ(ADOQuery1.RecordCount(), 4);
    EXPECT_EQ(cellInFile(file, 3, 0), "EVRG");
}

TEST_F(HoldingsLoad, RefusedEditorTextStopsTheLoadWithTheEditKept)
{
    const fs::path file = writeHoldings(m_common.path(), sampleHoldings());
    load();
    ADOQuery1.First();
    ADOQuery1.Edit();
    ADOQuery1.FieldByName(u"NAME").setAsString(u"Kept");
    // SHARES is numeric, so this text is refused when the editor hands it over. NAME is already
    // changed by then, which lets the test see whether the rest of the edit survives.
    CellEditor editor(ADOQuery1, u"SHARES", u"many");
    try {
        load();
        ADD_FAILURE() << "the load went on";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.code(), DataError::ValueRefused) << e.what();
    }
    ASSERT_TRUE(ADOQuery1.Active());
    // The load must stop before it closes the query, or the user would lose the row being edited.
    // The file keeps the old name, as nothing was posted.
    EXPECT_EQ(ADOQuery1.State(), TDataSetState::dsEdit);
    EXPECT_EQ(data::narrow(ADOQuery1.FieldByName(u"NAME").AsString()), "Kept");
    EXPECT_EQ(cellInFile(file, 0, 1), "Alder Ridge Timber");
}

TEST_F(HoldingsLoad, FailedPostStopsTheLoadWithTheEditKept)
{
    const fs::path file = writeHoldings(m_common.path(), sampleHoldings());
    load();
    ADOQuery1.First();
    ADOQuery1.Edit();
    ADOQuery1.FieldByName(u"NAME").setAsString(u"Mine");
    // Changed after the query read the row, so the posted edit no longer rests on what the file
    // holds. The load must report this and not overwrite the other program's value.
    changeCell(file, 0, 1, "Theirs");

    try {
        load();
        ADD_FAILURE() << "the load went on";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.code(), DataError::RecordChanged) << e.what();
    }
    ASSERT_TRUE(ADOQuery1.Active());
    EXPECT_EQ(ADOQuery1.State(), TDataSetState::dsEdit);
    EXPECT_EQ(data::narrow(ADOQuery1.FieldByName(u"NAME").AsString()), "Mine");
    EXPECT_EQ(cellInFile(file, 0, 1), "Theirs");

    // The user gives up the edit; the next press loads the file as it is.
    ADOQuery1.Cancel();
    load();
    EXPECT_EQ(shownRows()[0][1], "Theirs");
}

} // namespace
