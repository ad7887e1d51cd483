// Browsing a dataset: fields, the live records, navigation, cells for the grid, observers.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "data/TADOQuery.h"
#include "data/TDataSource.h"
#include "DataFixture.h"
#include "dbase/Table.h"

namespace data {
namespace {

using test::Bytes;
using test::errorOf;
using test::TableBuilder;
using test::TempDir;

// Returned by value, so a test can chain further fields and records onto it. Tests rely on the
// order: NAME is field 0, QTY 1, BORN 2 and OK 3.
TableBuilder fourFields()
{
    return TableBuilder().field("NAME", 'C', 10).field("QTY", 'N', 8, 2).field("BORN", 'D', 8).field("OK", 'L', 1);
}

// Records every notification, in order.
struct Recorder : DataSetObserver {
    // Tests compare this whole list, so a missing, extra or reordered notification fails them.
    std::vector<std::string> events;
    void activeChanged() override { events.push_back("active"); }
    void dataSetChanged() override { events.push_back("changed"); }
    void dataSetScrolled(int d) override { events.push_back("scrolled " + std::to_string(d)); }
    void recordChanged(const TField* f) override
    {
        // A null field means the whole record changed, and is written as "*".
        events.push_back("record " + (f ? narrow(f->FieldName()) : std::string("*")));
    }
    void stateChanged() override { events.push_back("state"); }
    void updateData() override { events.push_back("update"); }
    void sourceDestroyed() override { events.push_back("gone"); }
};

class Browse : public testing::Test {
protected:
    // Tests that need patched bytes or an observer in place before opening write the file and call
    // pointQuery themselves.
    void open(const TableBuilder& table)
    {
        m_dir.write("t.dbf", table.bytes());
        test::pointQuery(m_query, m_dir.path(), "t");
        m_query.Open();
    }
    // Takes a display row, counted from 0 over the live records, whereas RecNo counts from 1. It
    // reads the cells without moving the cursor onto that row.
    std::vector<std::string> row(int displayRow)
    {
        std::vector<std::string> cells;
        for (int f = 0; f < m_query.FieldCount(); ++f)
            cells.push_back(narrow(m_query.displayTextAt(displayRow, f)));
        return cells;
    }
    // Declared before the query, so the query is destroyed first, while its folder object still
    // exists.
    TempDir m_dir;
    TADOQuery m_query;
};

TEST_F(Browse, FieldsInFileOrderWithTypesSizesAndLabels)
{
    open(fourFields().field("NOTE", 'M', 10).field("PIC", 'B', 10).field("ODD", 'X', 3).version(0x8B));
    ASSERT_EQ(m_query.FieldCount(), 7);
    struct Expected {
        const char* name;
        TFieldType type;
        int size;
        int decimals;
    };
    // The size repeats the file's width for text, numbers and the unknown type. It is 0 for the
    // date, logical, memo and blob fields, although they too have widths in the file.
    const Expected expected[] = {{"NAME", TFieldType::ftString, 10, 0}, {"QTY", TFieldType::ftBCD, 8, 2},
                                 {"BORN", TFieldType::ftDate, 0, 0},    {"OK", TFieldType::ftBoolean, 0, 0},
                                 {"NOTE", TFieldType::ftMemo, 0, 0},    {"PIC", TFieldType::ftBlob, 0, 0},
                                 {"ODD", TFieldType::ftUnknown, 3, 0}};
    for (int i = 0; i < 7; ++i) {
        const TField& f = m_query.Fields(i);
        EXPECT_EQ(narrow(f.FieldName()), expected[i].name);
        EXPECT_EQ(f.DataType(), expected[i].type) << expected[i].name;
        EXPECT_EQ(f.Size(), expected[i].size) << expected[i].name;
        EXPECT_EQ(f.decimals(), expected[i].decimals) << expected[i].name;
        // No label has been set, so DisplayName falls back to the field name.
        EXPECT_TRUE(f.DisplayLabel().empty());
        EXPECT_EQ(f.DisplayName(), f.FieldName());
    }
    // Comparing addresses shows that the lookup ignores case and returns the dataset's own field,
    // not a copy.
    EXPECT_EQ(&m_query.FieldByName(u"qty"), &m_query.Fields(1));
    // FindField answers an unknown name with null, where FieldByName throws.
    EXPECT_EQ(m_query.FindField(u"missing"), nullptr);
    EXPECT_EQ(errorOf([&] { m_query.FieldByName(u"missing"); }), DataError::FieldNotFound);
}

TEST_F(Browse, LiveRecordsOnlyWithExactTexts)
{
    open(fourFields()
             .record({"Anna", "12.50", "20260115", "T"})
             .deleted({"Gone", "1.00", "20000101", "F"})
             .record({"Bob", "-3.10", "        ", "?"})
             .record({"Cleo", "1.2x", "20261340", "F"}));
    // Four records are in the file, but the deleted one has no row and no number, so Bob, third in
    // the file, is row 1 and record 2.
    ASSERT_EQ(m_query.RecordCount(), 3);
    // A date shows in the short date form, yyyy/MM/dd; its value's own text is ISO.
    EXPECT_EQ(row(0), (std::vector<std::string>{"Anna", "12.50", "2026/01/15", "true"}));
    EXPECT_EQ(m_query.FieldByName(u"BORN").DisplayText(), WideString(u"2026/01/15"));
    EXPECT_EQ(m_query.FieldByName(u"BORN").Text(), WideString(u"2026/01/15"));
    EXPECT_EQ(m_query.FieldByName(u"BORN").AsString(), WideString(u"2026-01-15"));
    EXPECT_EQ(row(2)[2], "20261340"); // no date: shown raw
    EXPECT_EQ(row(1)[0], "Bob");
    EXPECT_EQ(row(1)[1], "-3.10");
    EXPECT_EQ(row(2)[0], "Cleo");
    EXPECT_TRUE(m_query.isValidAt(0, 1));
    EXPECT_FALSE(m_query.isValidAt(2, 1)); // "1.2x" is shown raw, marked invalid
    // 20261340 has eight digits but names month 13 and day 40, so the cell is invalid and keeps
    // its raw text.
    EXPECT_FALSE(m_query.isValidAt(2, 2));
    // Record 2 is Bob, whose date is eight spaces: a blank date is null, not invalid text.
    m_query.setRecNo(2);
    EXPECT_TRUE(m_query.FieldByName(u"BORN").IsNull());
    EXPECT_FALSE(m_query.FieldByName(u"NAME").IsNull());
    EXPECT_EQ(m_query.FieldByName(u"NAME").AsString(), WideString(u"Bob"));
}

TEST_F(Browse, DisplayTextOutsideTheRowsIsEmptyNotAnError)
{
    open(fourFields().record({"Anna", "1.00", "20260115", "T"}));
    // With one record and four fields only row 0 and fields 0 to 3 exist. The pairs step just
    // outside each edge, and the last one uses 1073741824 twice, whose product would not fit an
    // int.
    for (auto [r, f] : {std::pair{-1, 0}, {1, 0}, {0, -1}, {0, 4}, {1 << 30, 1 << 30}}) {
        EXPECT_TRUE(m_query.displayTextAt(r, f).empty()) << r << "," << f;
        EXPECT_TRUE(m_query.isValidAt(r, f)); // nothing there to be invalid
    }
}

TEST_F(Browse, DisplayTextForOneLineIsCutAtACharactersStart)
{
    open(fourFields().record({"Cr\xE8me", "1.00", "20260115", "T"})); // cp1252: one è
    EXPECT_EQ(m_query.displayTextAt(0, 0, 100), u"Crème");
    // The limit counts UTF-8 bytes, not characters: è takes two, so Crème takes 6.
    EXPECT_EQ(m_query.displayTextAt(0, 0, 6), u"Crème"); // exactly its UTF-8 bytes
    // The ellipsis is not counted in the limit: Crèm already fills the 5 bytes.
    EXPECT_EQ(m_query.displayTextAt(0, 0, 5), u"Crèm\u2026");
    // The third byte would be the first half of è, so the cut moves back to after Cr.
    EXPECT_EQ(m_query.displayTextAt(0, 0, 3), u"Cr\u2026"); // not half of è
    EXPECT_EQ(m_query.displayTextAt(0, 0, 0), u"\u2026");
    // A row that does not exist gives empty text, without the ellipsis that a limit of 0 gives for
    // a real cell.
    EXPECT_TRUE(m_query.displayTextAt(5, 0, 3).empty());
}

struct MoveCase {
    const char* name;
    std::vector<std::string> steps; // first, last, next, prior, by:N, recno:N
    // Counts from 1. It also picks the name to expect, since the records are called A to E in
    // order.
    int recNo;
    bool bof;
    bool eof;
};

void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }

// Browse already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class Navigate : public Browse, public testing::WithParamInterface<MoveCase> { };

TEST_P(Navigate, LandsWithBofAndEof)
{
    TableBuilder t = fourFields();
    for (const char* name : {"A", "B", "C", "D", "E"})
        t.record({name, "1.00", "20260101", "T"});
    open(t);
    for (const std::string& step : GetParam().steps) {
        if (step == "first")
            m_query.First();
        else if (step == "last")
            m_query.Last();
        else if (step == "next")
            m_query.Next();
        else if (step == "prior")
            m_query.Prior();
        else if (step.rfind("by:", 0) == 0)
            m_query.MoveBy(std::stoi(step.substr(3)));
        else if (step.rfind("recno:", 0) == 0)
            m_query.setRecNo(std::stoi(step.substr(6)));
    }
    EXPECT_EQ(m_query.RecNo(), GetParam().recNo);
    EXPECT_EQ(m_query.Bof(), GetParam().bof);
    EXPECT_EQ(m_query.Eof(), GetParam().eof);
    // Checks that the fields follow the cursor as well as the number: record 3 has to read as 'A'
    // + 2, which is C.
    EXPECT_EQ(m_query.FieldByName(u"NAME").AsString(), widen(std::string(1, char('A' + GetParam().recNo - 1))));
}

// Bof and Eof tell how the cursor got there, not just where it is. From record 1, by:3 and next
// reach record 5 with Eof still false; one more next would stay at 5 and set it. MoveBy past an
// end stops at the last record and sets the flag, while setRecNo(99) also stops at 5 but sets
// neither.
INSTANTIATE_TEST_SUITE_P(DataSet, Navigate,
                         testing::Values(MoveCase{"AtOpen", {}, 1, true, false},
                                         MoveCase{"Next", {"next"}, 2, false, false},
                                         MoveCase{"PriorAtFirst", {"prior"}, 1, true, false},
                                         MoveCase{"Last", {"last"}, 5, false, true},
                                         MoveCase{"NextAtLast", {"last", "next"}, 5, false, true},
                                         MoveCase{"ToLastByNext", {"by:3", "next"}, 5, false, false},
                                         MoveCase{"BackFromLast", {"last", "prior"}, 4, false, false},
                                         MoveCase{"ByPastEnd", {"by:100"}, 5, false, true},
                                         MoveCase{"ByPastStart", {"last", "by:-100"}, 1, true, false},
                                         MoveCase{"RecNoMiddle", {"recno:3"}, 3, false, false},
                                         MoveCase{"RecNoClamped", {"recno:99"}, 5, false, false},
                                         MoveCase{"FirstAgain", {"last", "first"}, 1, true, false}),
                         [](const testing::TestParamInfo<MoveCase>& info) { return std::string(info.param.name); });

TEST_F(Browse, EmptyTableHasTitlesAndNoRows)
{
    open(fourFields());
    EXPECT_EQ(m_query.FieldCount(), 4);
    EXPECT_EQ(m_query.RecordCount(), 0);
    // With no records there is no current one: RecNo is 0, the display row is -1, and Bof and Eof
    // are both true.
    EXPECT_EQ(m_query.RecNo(), 0);
    EXPECT_TRUE(m_query.IsEmpty());
    EXPECT_TRUE(m_query.Bof());
    EXPECT_TRUE(m_query.Eof());
    EXPECT_EQ(m_query.currentDisplayRow(), -1);
    m_query.Next();
    EXPECT_EQ(m_query.RecNo(), 0);
    // A field can still be read without a record; it is null and does not throw.
    EXPECT_TRUE(m_query.FieldByName(u"NAME").IsNull());
    // The table itself could be changed, so the refusal names the empty dataset and not a
    // read-only one.
    EXPECT_EQ(errorOf([&] { m_query.Edit(); }), DataError::EmptyDataSet);
    EXPECT_EQ(errorOf([&] { m_query.Delete(); }), DataError::EmptyDataSet);
}

TEST_F(Browse, ClosedDatasetRefusesWorkButChecksBrowseModeQuietly)
{
    EXPECT_FALSE(m_query.Active());
    EXPECT_EQ(m_query.RecordCount(), 0);
    EXPECT_EQ(m_query.displayRowCount(), 0);
    // These two have to return without throwing on a closed dataset, unlike the operations in the
    // loop below.
    m_query.CheckBrowseMode();
    m_query.Close();
    // Pointers to members let one loop put several operations to the same test.
    for (auto op : {&TDataSet::Edit, &TDataSet::Insert, &TDataSet::Post, &TDataSet::Next})
        EXPECT_EQ(errorOf([&] { (m_query.*op)(); }), DataError::NotActive);
}

TEST_F(Browse, ReadOnlyTableRefusesEveryChangeWithItsReason)
{
    Bytes bytes = fourFields().record({"Anna", "1.00", "20260115", "T"}).bytes();
    // Patched after building, so the rest of the file is well formed and this is the only reason
    // for the refusal.
    bytes[dbase::test::Offset::kTransaction] = 1; // an incomplete transaction
    m_dir.write("t.dbf", bytes);
    // The table is named with its extension here and without it in the other tests; both open
    // t.dbf.
    test::pointQuery(m_query, m_dir.path(), "t.dbf");
    m_query.Open();
    EXPECT_FALSE(m_query.CanModify());
    const auto reasons = m_query.readOnlyReasons();
    // With a single reason the joined text has to equal that reason's own text, which is checked
    // below.
    const WideString reason = joinReasons(reasons);
    ASSERT_FALSE(reason.empty());
    ASSERT_EQ(reasons.size(), 1u);
    EXPECT_EQ(reasons[0].id, data::ReasonId::IncompleteTransaction);
    EXPECT_EQ(reasons[0].kind, data::ReadOnlyKind::File);
    EXPECT_EQ(reasons[0].text, reason);
    EXPECT_TRUE(m_query.Fields(0).ReadOnly());
    for (auto op : {&TDataSet::Edit, &TDataSet::Insert, &TDataSet::Append, &TDataSet::Delete}) {
        try {
            (m_query.*op)();
            ADD_FAILURE() << "allowed";
        } catch (const EDatabaseError& e) {
            EXPECT_EQ(e.code(), DataError::ReadOnly);
            EXPECT_TRUE(e.values().empty());
            ASSERT_EQ(e.reasons().size(), 1u);
            EXPECT_EQ(e.reasons()[0].id, data::ReasonId::IncompleteTransaction);
            EXPECT_TRUE(e.reasons()[0].details.empty());
            EXPECT_EQ(e.reasons()[0].text, reason);
        }
    }
    // The refusals came before any change of state, so the dataset is still browsing.
    EXPECT_EQ(m_query.State(), TDataSetState::dsBrowse);
    // Closed before the file is read back, so that anything written on closing would show up in
    // the comparison.
    m_query.Close();
    EXPECT_EQ(TempDir::read(m_dir / "t.dbf"), bytes);
}

// NAME and a memo of notes whose memo file is not there: the table opens read-only.
TableBuilder notesWithoutMemoFile()
{
    return TableBuilder()
        .version(0x8B)
        .field("NAME", 'C', 10)
        .field("NOTES", 'M', 10)
        .record({"Anna", dbase::test::MemoBuilder::pointer(1)})
        .record({"Bob", ""});
}

TEST_F(Browse, FileNoticesAreTheEnginesOneByOne)
{
    EXPECT_TRUE(m_query.fileNotices().empty()); // closed
    Bytes bytes = notesWithoutMemoFile().bytes();
    // Adds a second fault to the missing memo file, so that the order of the notices can be
    // checked too.
    bytes[dbase::test::Offset::kTransaction] = 1;
    const auto file = m_dir.write("t.dbf", bytes);
    test::pointQuery(m_query, m_dir.path(), "t");
    m_query.Open();
    const auto notices = m_query.fileNotices();
    // The same file is opened directly through the engine, whose notices serve as the expected
    // ones.
    auto engine = dbase::Table::open(file, {std::nullopt, true});
    ASSERT_TRUE(engine);
    const auto& expected = (*engine)->fileNotices();
    ASSERT_EQ(notices.size(), 2u);
    // The loop indexes both lists with one counter, so their lengths have to match first.
    ASSERT_EQ(expected.size(), notices.size());
    for (std::size_t i = 0; i < notices.size(); ++i) {
        // The two layers have their own reason types, so they are compared by their text keys.
        EXPECT_EQ(data::reasonKey(notices[i].id), dbase::reasonKey(expected[i].id));
        EXPECT_EQ(notices[i].text, widen(expected[i].text));
        EXPECT_EQ(notices[i].makesReadOnly, expected[i].makesReadOnly);
        ASSERT_EQ(notices[i].details.size(), expected[i].details.size());
        for (std::size_t d = 0; d < notices[i].details.size(); ++d)
            EXPECT_EQ(notices[i].details[d], widen(expected[i].details[d]));
    }
    EXPECT_EQ(notices[0].id, data::ReasonId::IncompleteTransaction);
    EXPECT_EQ(notices[1].id, data::ReasonId::MemoMissing);
    EXPECT_EQ(notices[1].details, std::vector<WideString>{u"t.dbt"});

    m_query.Close();
    EXPECT_TRUE(m_query.fileNotices().empty());
    // Replaces the file while the dataset is closed. Opening again has to start from an empty list
    // and not keep the earlier notices.
    m_dir.write("t.dbf", fourFields().record({"Anna", "1.00", "20260115", "T"}).bytes());
    m_query.Open();
    EXPECT_TRUE(m_query.fileNotices().empty()); // a sound file
}

TEST_F(Browse, ProblemAtNamesAMemoWithoutItsFileWithoutMovingTheCursor)
{
    open(notesWithoutMemoFile());
    // The cursor is put on Bob and then row 0 is asked about, so a lookup that moved the cursor
    // would show in the RecNo check below.
    m_query.setRecNo(2);
    EXPECT_EQ(m_query.problemAt(0, 1), data::ReasonId::CellMemoFileMissing);
    EXPECT_EQ(m_query.displayTextAt(0, 1), u"(memo file missing)"); // the engine's own marker
    EXPECT_EQ(m_query.problemAt(0, 0), data::ReasonId::None);
    EXPECT_EQ(m_query.problemAt(1, 1), data::ReasonId::None); // a blank memo points nowhere
    // The table has two rows and two fields, so row -1, row 2 and field 2 lie just outside and
    // report no problem.
    for (auto [r, f] : {std::pair{-1, 1}, {2, 1}, {0, 2}})
        EXPECT_EQ(m_query.problemAt(r, f), data::ReasonId::None) << r << "," << f;
    EXPECT_EQ(m_query.RecNo(), 2);
    // Asked before an editor opens: the table's own reason comes first.
    m_query.setRecNo(1);
    try {
        m_query.FieldByName(u"NOTES").checkEditable();
        ADD_FAILURE() << "allowed";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.code(), DataError::ReadOnly);
        // At least one, because reasons of the field itself may follow that of the table.
        ASSERT_GE(e.reasons().size(), 1u);
        EXPECT_EQ(e.reasons()[0].id, data::ReasonId::MemoMissing);
    }
}

// A memo pointing past the end of its memo file, in a table that can otherwise change: its
// text was never read, so nothing may be assigned over it.
TEST_F(Browse, AValueNotReadInFullRefusesAssignmentsAndTheRecordStaysAsItWas)
{
    // This memo file exists, unlike in notesWithoutMemoFile, so the table stays changeable and
    // only the one cell is in trouble. It holds a single short note, and the record points at 40.
    auto memo = dbase::test::MemoBuilder::dbase4();
    memo.add("Chipped rim");
    m_dir.write("t.dbt", memo.bytes());
    const auto file = m_dir.write("t.dbf", TableBuilder()
                                               .version(0x8B)
                                               .field("NAME", 'C', 10)
                                               .field("NOTES", 'M', 10)
                                               .record({"Anna", dbase::test::MemoBuilder::pointer(40)})
                                               .bytes());
    test::pointQuery(m_query, m_dir.path(), "t");
    m_query.Open();
    ASSERT_EQ(m_query.problemAt(0, 1), data::ReasonId::CellMemoUnreadable);
    ASSERT_TRUE(m_query.CanModify());
    const Bytes memoBefore = TempDir::read(m_dir / "t.dbt");
    TField& notes = m_query.FieldByName(u"NOTES");
    // Gives the reason's details followed by its text, or an empty list when the refusal is of
    // another kind. The size check below therefore catches a wrong reason as well.
    const auto refusalOf = [](auto&& f) -> std::vector<WideString> {
        try {
            f();
        } catch (const EDatabaseError& e) {
            EXPECT_EQ(e.code(), DataError::ReadOnly);
            EXPECT_EQ(e.field(), u"NOTES");
            if (e.reasons().size() != 1 || e.reasons()[0].id != data::ReasonId::ValueNotReadInFull)
                return {};
            std::vector<WideString> out = e.reasons()[0].details;
            out.push_back(e.reasons()[0].text);
            return out;
        }
        ADD_FAILURE() << "allowed";
        return {};
    };
    const auto before = refusalOf([&] { notes.checkEditable(); });
    // One detail, the field's name, and then the text.
    ASSERT_EQ(before.size(), 2u);
    EXPECT_EQ(before[0], u"NOTES");
    m_query.Edit();
    // Asking beforehand and assigning during an edit have to give the same refusal.
    EXPECT_EQ(refusalOf([&] { notes.setAsString(u"Mended"); }), before);
    // The refusal covers one field only: the same edit goes on, changes NAME and is posted.
    m_query.FieldByName(u"NAME").setAsString(u"Anne");
    m_query.Post();
    // Posting another field must not rewrite the memo that could not be read.
    EXPECT_EQ(TempDir::read(m_dir / "t.dbt"), memoBefore);
    auto engine = dbase::Table::open(file, {std::nullopt, true});
    ASSERT_TRUE(engine);
    const auto record = (*engine)->readRecord(0);
    ASSERT_TRUE(record);
    // The record starts with a one-byte deletion mark and the ten bytes of NAME, so NOTES begins
    // at 1 + 10 = 11. Its pointer has to be the one written at first.
    EXPECT_EQ(std::string(record->begin() + 11, record->end()), dbase::test::MemoBuilder::pointer(40));
}

TEST_F(Browse, ObserversHearOpenMovesAndClose)
{
    TableBuilder t = fourFields();
    for (const char* name : {"A", "B", "C"})
        t.record({name, "1.00", "20260101", "T"});
    m_dir.write("t.dbf", t.bytes());
    test::pointQuery(m_query, m_dir.path(), "t");
    Recorder r;
    // Added before Open, so that the opening itself is heard.
    m_query.addObserver(&r);
    m_query.Open();
    m_query.Last();
    m_query.Last();
    m_query.Prior();
    m_query.Close();
    // Last goes from record 1 to 3, a scroll of 2. The second Last does not move and is not
    // announced, and Prior gives -1. Opening and closing both show as "active".
    EXPECT_EQ(r.events, (std::vector<std::string>{"active", "scrolled 2", "scrolled -1", "active"}));
    // The recorder ends with this function, before the fixture's query does, so it has to be taken
    // off the list first.
    m_query.removeObserver(&r);
}

TEST(TDataSource, ForwardsWhileEnabledAndStartsEditsOnlyWithAutoEdit)
{
    TempDir dir;
    dir.write("t.dbf", fourFields().record({"A", "1.00", "20260101", "T"}).bytes());
    Recorder link; // outlives the source, as a bound control must or else remove itself
    TADOQuery query;
    test::pointQuery(query, dir.path(), "t");
    TDataSource source;
    source.addLink(&link);
    source.setDataSet(&query);
    // A dataset is attached but not open, so the source is still inactive.
    EXPECT_EQ(source.State(), TDataSetState::dsInactive);
    query.Open();
    EXPECT_EQ(source.State(), TDataSetState::dsBrowse);
    query.displayTextAt(0, 0); // shown, so Edit finds the record unchanged
    source.setAutoEdit(false);
    // Without AutoEdit the call returns false instead of throwing, and the dataset stays in browse
    // state.
    EXPECT_FALSE(source.Edit());
    EXPECT_EQ(query.State(), TDataSetState::dsBrowse);
    source.setAutoEdit(true);
    EXPECT_TRUE(source.Edit());
    EXPECT_EQ(query.State(), TDataSetState::dsEdit);
    query.Cancel();
    source.setEnabled(false);
    // A disabled source reports inactive although the query is still open.
    EXPECT_EQ(source.State(), TDataSetState::dsInactive);
    query.Close(); // not forwarded
    source.setEnabled(true);
    // In order: attaching and opening give the first two "active", Edit and Cancel the two
    // "state", Cancel also "record *", and disabling and enabling the last two. The Close in
    // between leaves no entry.
    EXPECT_EQ(link.events,
              (std::vector<std::string>{"active", "active", "state", "state", "record *", "active", "active"}));
}

TEST(TDataSource, EitherSideMayBeDestroyedFirst)
{
    // The link and this query stand outside the block, so both outlive the source.
    Recorder link;
    TADOQuery outer;
    {
        TDataSource source;
        source.addLink(&link);
        {
            TADOQuery query;
            source.setDataSet(&query);
        }
        // The query went first, and the source has dropped its pointer instead of keeping a
        // dangling one.
        EXPECT_EQ(source.DataSet(), nullptr);
        EXPECT_EQ(source.State(), TDataSetState::dsInactive);
        source.setDataSet(&outer);
    } // the source goes before the query it watches, which must forget it
    // A source being destroyed tells its links, so that a bound control can let go of it.
    EXPECT_EQ(link.events.back(), "gone");
    outer.SQL().Add(u"select * from t"); // closes: would reach a dead source if still linked
}

} // namespace
} // namespace data
