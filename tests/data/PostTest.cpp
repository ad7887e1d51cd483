// Changing records: field values checked at once, posts, appends and deletes through the
// engine, optimistic locking between two connections, and files read back independently.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <fstream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "data/TADOQuery.h"
#include "dbase/ProductionIndex.h"
#include "dbase/Table.h"
#include "DataFixture.h"
#include "file/LockProtocol.h"
#include "TableDumps.h"

namespace data {
namespace {

using test::Bytes;
using test::errorOf;
using test::TableBuilder;
using test::TempDir;

// The deleted record sits between Anna and Bob, so file order and shown rows differ: Bob is record
// 2 in the file counting from zero, but display row 1 and RecNo 2. Tests that touch the file
// directly use the first count, those that go through the dataset the others. Cleo's blank date
// and "?" logical stand for values that are not set.
TableBuilder people()
{
    return TableBuilder()
        .field("NAME", 'C', 10)
        .field("QTY", 'N', 8, 2)
        .field("BORN", 'D', 8)
        .field("OK", 'L', 1)
        .record({"Anna", "12.50", "20260115", "T"})
        .deleted({"Gone", "1.00", "20000101", "F"})
        .record({"Bob", "-3.10", "19991231", "F"})
        .record({"Cleo", "0.00", "        ", "?"});
}

// Gives each test its own folder with a fresh copy of the table, so a test may change or cut the
// file without affecting another. The query is left closed, because some tests first need a byte
// snapshot, an index or a different table.
class Posts : public testing::Test {
protected:
    Posts() { m_dir.write("t.dbf", people().bytes()); }

    void open(TADOQuery& query)
    {
        test::pointQuery(query, m_dir.path(), "t.dbf");
        query.Open();
    }
    // Reads the current record, or the edit buffer while an edit or insert is under way, so the
    // same call serves for checks before and after a post.
    std::string text(TDataSet& set, const char16_t* field) { return narrow(set.FieldByName(field).AsString()); }
    // Goes through displayTextAt rather than moving the dataset. Moving would post or drop a
    // pending edit and so change the very state under test. The field is a zero-based position: 0
    // is NAME, 1 is QTY.
    std::vector<std::string> column(const TDataSet& set, int field)
    {
        std::vector<std::string> out;
        for (int r = 0; r < set.displayRowCount(); ++r)
            out.push_back(narrow(set.displayTextAt(r, field)));
        return out;
    }
    // What our engine and python3-dbfread read from the file now: they must agree.
    std::string dump()
    {
        // A separate read-only open, so the result comes from the file and not from the buffer or
        // rows that m_query holds.
        auto table = dbase::Table::open(m_dir / "t.dbf", {.codePage = std::nullopt, .readOnly = true});
        EXPECT_TRUE(table);
        if (!table)
            return {};
        const std::string ours = hv::test::engineDump(**table);
        // Without dbfread the comparison is left out and the dump rests on our engine alone. Tests
        // that call dump() still run then, except one that skips itself.
        if (hv::test::haveDbfread()) {
            const auto theirs = hv::test::dbfreadDump(m_dir / "t.dbf");
            EXPECT_TRUE(theirs.has_value());
            if (theirs) {
                EXPECT_EQ(*theirs, ours);
            }
        }
        return ours;
    }
    Bytes fileBytes() { return TempDir::read(m_dir / "t.dbf"); }

    // Declared before m_query and therefore destroyed after it: the query is gone before the
    // folder object is.
    TempDir m_dir;
    TADOQuery m_query;
};

TEST_F(Posts, EditPostsInPlaceAndReadsBackEverywhere)
{
    if (!hv::test::haveDbfread())
        GTEST_SKIP() << "python3-dbfread is not installed; checked with our engine only";
    open(m_query);
    // Bob is reached with one Next although the deleted record lies between him and Anna in the
    // file.
    m_query.Next(); // Bob
    m_query.Edit();
    EXPECT_EQ(m_query.State(), TDataSetState::dsEdit);
    EXPECT_FALSE(m_query.Modified());
    // The four values cover one field type each: a non-ASCII letter that must survive encoding, a
    // number with both decimals used, a date typed with dashes though the file holds 20260301, and
    // a logical given as a word.
    m_query.FieldByName(u"NAME").setAsString(u"Zoë");
    m_query.FieldByName(u"QTY").setAsString(u"1234.56");
    m_query.FieldByName(u"BORN").setAsString(u"2026-03-01");
    m_query.FieldByName(u"OK").setAsString(u"true");
    EXPECT_TRUE(m_query.Modified());
    EXPECT_EQ(text(m_query, u"NAME"), "Zoë"); // the buffer, before the post
    m_query.Post();
    EXPECT_EQ(m_query.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(m_query.RecNo(), 2);
    EXPECT_EQ(column(m_query, 0), (std::vector<std::string>{"Anna", "Zoë", "Cleo"}));
    // The deleted record does not appear, and Cleo's unset date and logical come out as empty
    // columns, which is why her line ends in two tabs.
    EXPECT_EQ(dump(), "NAME\tQTY\tBORN\tOK\n"
                      "Anna\t12.50\t2026-01-15\ttrue\n"
                      "Zoë\t1234.56\t2026-03-01\ttrue\n"
                      "Cleo\t0.00\t\t\n");
    // Closing and opening again makes the value come from the file, not from what the dataset kept
    // after its post.
    m_query.Close();
    m_query.Open();
    m_query.setRecNo(2);
    EXPECT_EQ(text(m_query, u"QTY"), "1234.56");
}

// Both values would change if they passed through a double on the way. The first has 15 digits, a
// point and 4 decimals, which is 20 characters and fills the N 20,4 field exactly; the second
// takes 19 of its 20.
TEST_F(Posts, NumbersKeepEveryDigitBetweenScreenAndFile)
{
    m_dir.write("n.dbf",
                TableBuilder().field("BIG", 'N', 20, 4).field("F", 'F', 20, 6).record({"0.0000", "0.000000"}).bytes());
    test::pointQuery(m_query, m_dir.path(), "n");
    m_query.Open();
    m_query.Edit();
    m_query.Fields(0).setAsString(u"123456789012345.6789"); // beyond a double's 15-16 digits
    m_query.Fields(1).setAsString(u"-90071992547.409931");
    m_query.Post();
    m_query.Close();
    m_query.Open();
    EXPECT_EQ(narrow(m_query.Fields(0).AsString()), "123456789012345.6789");
    EXPECT_EQ(narrow(m_query.Fields(1).DisplayText()), "-90071992547.409931");
}

TEST_F(Posts, InsertShowsANewRowBeforeTheCurrentOneAndPostAppends)
{
    // Overrides dataSetChanged alone, so it checks that an observer without the row-level notices
    // still hears of an insert. It records the row count at the moment of the call: a 3 would mean
    // the notice came before the new row was visible.
    struct RowCounter : DataSetObserver {
        TDataSet* set = nullptr;
        std::vector<int> seen;
        void dataSetChanged() override { seen.push_back(set->displayRowCount()); }
    } counter;
    open(m_query);
    counter.set = &m_query;
    m_query.addObserver(&counter);
    m_query.Next(); // Bob
    m_query.Insert();
    EXPECT_EQ(counter.seen, std::vector<int>{4}); // told once the row is there
    // The observer is a local while m_query belongs to the fixture and outlives it, so it has to
    // be removed before the function ends.
    m_query.removeObserver(&counter);
    EXPECT_EQ(m_query.State(), TDataSetState::dsInsert);
    EXPECT_EQ(m_query.displayRowCount(), 4);
    // The unposted row counts as a display row but not as a record: 4 rows against 3 records until
    // Post.
    EXPECT_EQ(m_query.RecordCount(), 3);
    EXPECT_EQ(m_query.currentDisplayRow(), 1);
    EXPECT_EQ(column(m_query, 0), (std::vector<std::string>{"Anna", "", "Bob", "Cleo"}));
    m_query.FieldByName(u"NAME").setAsString(u"Dan");
    EXPECT_EQ(column(m_query, 0)[1], "Dan");
    m_query.Post();
    // The new record joins the result set at its end, in file order, and stays current.
    EXPECT_EQ(column(m_query, 0), (std::vector<std::string>{"Anna", "Bob", "Cleo", "Dan"}));
    EXPECT_EQ(m_query.RecNo(), 4);
    EXPECT_EQ(text(m_query, u"NAME"), "Dan");
    // Fields that were never assigned are written blank and read back empty, not as 0.00 or false.
    EXPECT_NE(dump().find("\nDan\t\t\t\n"), std::string::npos);
}

// Each change of the rows is told as exactly what happened, in the rows a grid shows, and
// the rows then read as the notice says.
TEST_F(Posts, RowChangesAreToldPreciselyInDisplayRows)
{
    // Turns each notice into a short text in order of arrival. Because dataSetChanged is recorded
    // too, an extra general notice beside the precise one would fail the comparisons.
    struct RowNotices : DataSetObserver {
        TDataSet* set = nullptr;
        std::vector<std::string> seen;
        void dataSetChanged() override { seen.push_back("changed"); }
        void rowInserted(int row) override { seen.push_back("inserted " + std::to_string(row)); }
        void rowRemoved(int row) override { seen.push_back("removed " + std::to_string(row)); }
        void rowMoved(int from, int to) override
        {
            seen.push_back("moved " + std::to_string(from) + " " + std::to_string(to));
        }
        // Hands over the notices and empties the list, so each check sees just what happened since
        // the one before.
        std::vector<std::string> take() { return std::exchange(seen, {}); }
    } notices;
    open(m_query);
    notices.set = &m_query;
    m_query.addObserver(&notices);
    m_query.Next(); // Bob
    m_query.Insert();
    EXPECT_EQ(notices.take(), std::vector<std::string>{"inserted 1"});
    m_query.Cancel();
    EXPECT_EQ(notices.take(), std::vector<std::string>{"removed 1"});
    m_query.Insert();
    m_query.FieldByName(u"NAME").setAsString(u"Dan");
    // Throws away the "inserted 1" of the Insert above, leaving the next check with the notices of
    // Post alone.
    notices.take();
    m_query.Post(); // joins the rows at their end, in file order
    // The second number is the row's place after the move. Anna, Dan, Bob, Cleo becomes Anna, Bob,
    // Cleo, Dan, so Dan goes from row 1 to row 3, the last of four.
    EXPECT_EQ(notices.take(), std::vector<std::string>{"moved 1 3"});
    EXPECT_EQ(column(m_query, 0), (std::vector<std::string>{"Anna", "Bob", "Cleo", "Dan"}));
    m_query.Append();
    m_query.FieldByName(u"NAME").setAsString(u"Eve");
    EXPECT_EQ(notices.take(), std::vector<std::string>{"inserted 4"});
    m_query.Post(); // already where it belongs: no row moves
    EXPECT_EQ(notices.take(), std::vector<std::string>{});
    // RecNo counts from one and the notices from zero, so RecNo 2 is Bob in row 1.
    m_query.setRecNo(2);
    m_query.Delete();
    EXPECT_EQ(notices.take(), std::vector<std::string>{"removed 1"});
    EXPECT_EQ(column(m_query, 0), (std::vector<std::string>{"Anna", "Cleo", "Dan", "Eve"}));
    m_query.removeObserver(&notices);
}

// Neither way of giving up a new row may touch the file: Cancel drops it even with a value typed,
// CheckBrowseMode because nothing was typed. The byte comparison at the end covers both.
TEST_F(Posts, AppendAddsAfterTheLastRowAndCancelRemovesIt)
{
    open(m_query);
    const Bytes before = fileBytes();
    m_query.Append();
    EXPECT_EQ(m_query.currentDisplayRow(), 3);
    EXPECT_EQ(column(m_query, 0), (std::vector<std::string>{"Anna", "Bob", "Cleo", ""}));
    m_query.FieldByName(u"NAME").setAsString(u"Eve");
    m_query.Cancel();
    EXPECT_EQ(column(m_query, 0), (std::vector<std::string>{"Anna", "Bob", "Cleo"}));
    // Cancel goes back to Anna, who was current before the Append, and not to the last row beside
    // the dropped one.
    EXPECT_EQ(m_query.RecNo(), 1);
    m_query.Append();
    m_query.CheckBrowseMode(); // untouched: dropped, not posted
    EXPECT_EQ(m_query.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(m_query.RecordCount(), 3);
    EXPECT_EQ(fileBytes(), before);
}

// The step is counted from the new row's own place. If the row were dropped first and the step
// then taken from Bob, Next would land on Cleo; the expected result is Bob. The second half checks
// the other direction, where Prior from a new row above Bob gives Anna.
TEST_F(Posts, MovingFromAnUntouchedNewRowDropsItAndCountsFromItsPlace)
{
    open(m_query);
    m_query.Next();   // Bob, shown as row 1
    m_query.Insert(); // rows: Anna, new, Bob, Cleo
    m_query.Next();   // to the row below the new one
    EXPECT_EQ(m_query.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(m_query.RecordCount(), 3);
    EXPECT_EQ(text(m_query, u"NAME"), "Bob");
    m_query.Insert();
    m_query.Prior(); // to the row above
    EXPECT_EQ(text(m_query, u"NAME"), "Anna");
}

TEST_F(Posts, CheckBrowseModeTakesEditorTextThenPosts)
{
    // Stands in for an edit control whose text has not reached the field yet. The dataset asks for
    // it through updateData.
    struct Editor : DataSetObserver {
        TDataSet* set = nullptr;
        void updateData() override { set->FieldByName(u"NAME").setText(u"Typed"); }
    } editor;
    open(m_query);
    editor.set = &m_query;
    m_query.Edit();
    m_query.addObserver(&editor);
    // Nothing has been assigned before this call, so updateData has to run before the dataset
    // decides whether the edit is untouched. In the other order the edit would be dropped and
    // "Typed" lost.
    m_query.CheckBrowseMode();
    m_query.removeObserver(&editor);
    EXPECT_EQ(m_query.State(), TDataSetState::dsBrowse);
    EXPECT_NE(dump().find("\nTyped\t12.50"), std::string::npos);
}

// A move is an implicit post: the 7 is written as 7.00, with the field's two decimals, and then
// the step to the next record takes place.
TEST_F(Posts, MovingPostsAPendingEdit)
{
    open(m_query);
    m_query.Edit();
    m_query.FieldByName(u"QTY").setAsString(u"7");
    m_query.Next();
    EXPECT_EQ(m_query.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(m_query.RecNo(), 2);
    EXPECT_EQ(column(m_query, 1)[0], "7.00");
}

TEST_F(Posts, DeleteLeavesTheResultSetAtOnce)
{
    open(m_query);
    m_query.Next();
    m_query.Delete();
    EXPECT_EQ(m_query.RecordCount(), 2);
    EXPECT_EQ(column(m_query, 0), (std::vector<std::string>{"Anna", "Cleo"}));
    // The row after the deleted one moves up and becomes current. When the last row is deleted
    // there is none after it, so the row before it is taken, here Anna.
    EXPECT_EQ(text(m_query, u"NAME"), "Cleo");
    m_query.Last();
    m_query.Delete();
    EXPECT_EQ(text(m_query, u"NAME"), "Anna");
    EXPECT_EQ(dump(), "NAME\tQTY\tBORN\tOK\nAnna\t12.50\t2026-01-15\ttrue\n");
    m_query.Delete();
    EXPECT_TRUE(m_query.IsEmpty());
}

// Close is the exception to the implicit post: moving or CheckBrowseMode would write the change,
// closing discards it.
TEST_F(Posts, CloseDropsAPendingEditWithoutWriting)
{
    open(m_query);
    const Bytes before = fileBytes();
    m_query.Edit();
    m_query.FieldByName(u"NAME").setAsString(u"Lost");
    m_query.Close();
    EXPECT_EQ(fileBytes(), before);
}

struct RefusedCase {
    const char* name;
    const char16_t* field;
    WideString value;
    const char16_t* rule; // the id the UI words it by
};

// Without this, gtest would print the parameter of a failed case as raw bytes.
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

// Uses WithParamInterface rather than TestWithParam because Posts already derives from
// testing::Test, and a second copy of that base would be ambiguous.
class Refused : public Posts, public testing::WithParamInterface<RefusedCase> { };

// The refusal has to come from the assignment itself, not from a later Post. The error names the
// field both as its value and through field(), and carries one reason whose id the case lists.
// Afterwards the old text is still shown and Modified stays false, so the Post that follows leaves
// the file byte for byte the same.
TEST_P(Refused, AtOnceLeavingBufferAndFileUnchanged)
{
    open(m_query);
    const Bytes before = fileBytes();
    m_query.Edit();
    TField& field = m_query.FieldByName(GetParam().field);
    const WideString shown = field.AsString();
    try {
        field.setAsString(GetParam().value);
        FAIL() << "accepted";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.code(), DataError::ValueRefused);
        ASSERT_EQ(e.values().size(), 1u);
        EXPECT_EQ(e.values()[0], WideString(GetParam().field));
        EXPECT_EQ(e.field(), WideString(GetParam().field));
        ASSERT_EQ(e.reasons().size(), 1u);
        EXPECT_FALSE(e.reasons()[0].text.empty());
        EXPECT_EQ(data::reasonKey(e.reasons()[0].id), narrow(WideString(GetParam().rule)));
    }
    EXPECT_EQ(field.AsString(), shown);
    EXPECT_FALSE(m_query.Modified());
    m_query.Post(); // nothing to write
    m_query.Close();
    EXPECT_EQ(fileBytes(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Values, Refused,
    testing::Values(RefusedCase{"TextTooLong", u"NAME", u"Abcdefghijk", u"text-too-long"},
                    RefusedCase{"NotEncodable", u"NAME", u"データ", u"not-encodable"},
                    RefusedCase{"TooManyDecimals", u"QTY", u"1.234", u"too-many-decimals"},
                    RefusedCase{"TooManyDecimalsNegative", u"QTY", u"-0.001", u"too-many-decimals"},
                    RefusedCase{"TooManyDecimalsBeforeAnExponent", u"QTY", u"1.2345e1", u"too-many-decimals"},
                    RefusedCase{"TooManyDecimalsFromAnExponent", u"QTY", u"1e-3", u"too-many-decimals"},
                    RefusedCase{"IntegerShiftedPastTheDecimals", u"QTY", u"12345E-3", u"too-many-decimals"},
                    RefusedCase{"TooWide", u"QTY", u"123456.00", u"number-too-wide"},
                    RefusedCase{"NotANumber", u"QTY", u"12,5", u"not-a-number"},
                    RefusedCase{"NoSuchDay", u"BORN", u"2026-02-30", u"bad-date"},
                    RefusedCase{"NotADate", u"BORN", u"soon", u"bad-date"},
                    RefusedCase{"NotALogical", u"OK", u"maybe", u"bad-logical"}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// Counterpart of the refused exponent cases: what counts is the value, not the digits as typed.
// 0.0125E2 is written with four decimals but equals 1.25, which fits; 100e-2 is stored as 1.00.
TEST_F(Posts, ExponentFormsWithinTheDecimalsAreStoredExactly)
{
    open(m_query);
    m_query.Edit();
    TField& qty = m_query.FieldByName(u"QTY");
    for (const auto& [typed, stored] : {std::pair{u"125e-2", "1.25"}, std::pair{u"0.0125E2", "1.25"},
                                        std::pair{u"100e-2", "1.00"}, std::pair{u"1.5E+1", "15.00"}}) {
        qty.setAsString(typed);
        EXPECT_EQ(narrow(qty.AsString()), stored) << narrow(typed);
    }
}

TEST_F(Posts, AssigningOutsideAnEditIsRefused)
{
    open(m_query);
    EXPECT_EQ(errorOf([&] { m_query.FieldByName(u"NAME").setAsString(u"x"); }), DataError::NotEditing);
    EXPECT_EQ(errorOf([&] { m_query.Post(); }), DataError::NotEditing);
}

// Two programs (here: two connections) on one table.
class TwoUsers : public Posts {
protected:
    // The base constructor has already written the table, so both queries open the same file and
    // both stand on Anna.
    TwoUsers()
    {
        open(m_query);
        open(m_other);
    }
    TADOQuery m_other;
};

TEST_F(TwoUsers, ConflictingPostIsRefusedAndLosesNeitherSide)
{
    m_query.Edit();
    m_other.Edit();
    m_other.FieldByName(u"NAME").setAsString(u"Theirs");
    m_other.Post();
    // The two sides change different fields, yet the post is refused: the check covers the whole
    // record, not field by field.
    m_query.FieldByName(u"QTY").setAsString(u"99");
    EXPECT_EQ(errorOf([&] { m_query.Post(); }), DataError::RecordChanged);
    // Our edit is still there, to post again or cancel.
    EXPECT_EQ(m_query.State(), TDataSetState::dsEdit);
    EXPECT_TRUE(m_query.Modified());
    EXPECT_EQ(text(m_query, u"QTY"), "99.00");
    // Moving tries to post first. As that fails again, the move does not happen and the edit stays
    // on record 1.
    EXPECT_EQ(errorOf([&] { m_query.Next(); }), DataError::RecordChanged);
    EXPECT_EQ(m_query.RecNo(), 1);
    EXPECT_NE(dump().find("\nTheirs\t12.50\t"), std::string::npos);
    m_query.Cancel();
    EXPECT_EQ(text(m_query, u"NAME"), "Theirs"); // now shows the file's record
    // This edit starts from the record with the other user's name in it, so posting QTY now keeps
    // both changes.
    m_query.Edit();
    m_query.FieldByName(u"QTY").setAsString(u"99");
    m_query.Post();
    EXPECT_NE(dump().find("\nTheirs\t99.00\t"), std::string::npos);
}

// Edit reads the record again instead of starting from the copy shown earlier. With the old copy,
// the post would be refused as a conflict or would bring Anna back.
TEST_F(TwoUsers, EditStartsFromTheRecordAsTheFileHoldsIt)
{
    EXPECT_EQ(text(m_query, u"NAME"), "Anna"); // shown (and cached) before the other change
    m_other.Edit();
    m_other.FieldByName(u"NAME").setAsString(u"Theirs");
    m_other.Post();
    m_query.Edit();
    EXPECT_EQ(text(m_query, u"NAME"), "Theirs");
    m_query.FieldByName(u"QTY").setAsString(u"5");
    m_query.Post();
    EXPECT_NE(dump().find("\nTheirs\t5.00\t"), std::string::npos);
}

// Conflicts are judged per record: a change to Cleo between our Edit and Post does not stand in
// the way of Anna.
TEST_F(TwoUsers, PostsToDifferentRecordsBothGoThrough)
{
    m_query.Edit();
    m_other.Last();
    m_other.Edit();
    m_other.FieldByName(u"NAME").setAsString(u"Cleo2");
    m_other.Post();
    m_query.FieldByName(u"NAME").setAsString(u"Anna2");
    m_query.Post();
    const std::string now = dump();
    EXPECT_NE(now.find("\nAnna2\t"), std::string::npos);
    EXPECT_NE(now.find("\nCleo2\t"), std::string::npos);
}

TEST_F(TwoUsers, DeleteOfARecordChangedSinceItWasShownIsRefused)
{
    // Reading the name first settles which version of the record this side has seen; the delete is
    // later checked against it.
    EXPECT_EQ(text(m_query, u"NAME"), "Anna");
    m_other.Edit();
    m_other.FieldByName(u"NAME").setAsString(u"Theirs");
    m_other.Post();
    EXPECT_EQ(errorOf([&] { m_query.Delete(); }), DataError::RecordChanged);
    EXPECT_EQ(m_query.RecordCount(), 3);
    // The refusal also refreshes the row, so the user sees what the delete would remove before
    // asking again.
    EXPECT_EQ(text(m_query, u"NAME"), "Theirs");
    m_query.Delete(); // seen now: goes through
    EXPECT_EQ(m_query.RecordCount(), 2);
}

TEST_F(TwoUsers, EditOfARecordDeletedElsewhereIsRefused)
{
    EXPECT_EQ(text(m_query, u"NAME"), "Anna");
    m_other.Delete();
    // Taken after the other side's delete, so the comparison covers only what our refused Edit
    // does.
    const Bytes before = fileBytes();
    // Posting into a deleted record would report success for a change no reader ever shows.
    EXPECT_EQ(errorOf([&] { m_query.Edit(); }), DataError::RecordUnavailable);
    EXPECT_EQ(m_query.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(fileBytes(), before);
}

TEST_F(Posts, PostOfARecordAnotherProgramHoldsLockedIsRefusedAndKept)
{
    open(m_query);
    m_query.Edit();
    m_query.FieldByName(u"NAME").setAsString(u"Mine");
    const Bytes before = fileBytes();
    // Another program's lock on Anna's record (the engine's lock protocol), as it takes while
    // it writes the record.
#ifdef _WIN32
    const HANDLE other = ::CreateFileW((m_dir / "t.dbf").c_str(), GENERIC_READ | GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    OVERLAPPED at{};
    // The lock offset is 64 bits wide, and OVERLAPPED takes it as two 32-bit halves.
    at.Offset = DWORD(dbase::locks::record(0).start);
    at.OffsetHigh = DWORD(dbase::locks::record(0).start >> 32);
    ASSERT_TRUE(::LockFileEx(other, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                             DWORD(dbase::locks::record(0).length), 0, &at));
#else
    const int fd = ::open((m_dir / "t.dbf").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // The empty braces zero every member. Linux requires l_pid to be 0 for the
    // open-file-description lock taken below.
    struct flock lock { };
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = off_t(dbase::locks::record(0).start);
    lock.l_len = off_t(dbase::locks::record(0).length);
    // This kind of lock belongs to the open file, not to the process. An ordinary F_SETLK lock
    // would not conflict with the query's own attempts, since both run in this one process, and
    // the Post would go through.
    ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0);
#endif
    EXPECT_EQ(errorOf([&] { m_query.Post(); }), DataError::RecordLocked);
    // A locked record is a passing condition, so the refusal leaves the edit and its text in place
    // for another attempt.
    EXPECT_EQ(m_query.State(), TDataSetState::dsEdit);
    EXPECT_EQ(text(m_query, u"NAME"), "Mine");
    EXPECT_EQ(fileBytes(), before);
#ifdef _WIN32
    ::CloseHandle(other); // the other program is done: posting again goes through
#else
    ::close(fd); // the other program is done: posting again goes through
#endif
    m_query.Post();
    EXPECT_NE(dump().find("\nMine\t12.50"), std::string::npos);
}

TEST_F(Posts, RecordsCutOffByAnotherProgramShowEmptyAndRefuseEdits)
{
    open(m_query);
    Bytes cut = fileBytes();
    const TableBuilder t = people();
    // Record 2 is Bob, so the cut falls right where he begins and Anna and the deleted record
    // stay. The header is not touched and still describes the longer table.
    cut.resize(t.recordOffset(2)); // keep Anna and the deleted record
    m_dir.write("t.dbf", cut);
    // The dataset keeps the three rows it had when it was opened; rows whose records are no longer
    // in the file show as empty text.
    EXPECT_EQ(m_query.displayRowCount(), 3);
    EXPECT_EQ(column(m_query, 0), (std::vector<std::string>{"Anna", "", ""}));
    m_query.Last();
    EXPECT_EQ(errorOf([&] { m_query.Edit(); }), DataError::RecordUnavailable);
    EXPECT_EQ(errorOf([&] { m_query.Delete(); }), DataError::RecordUnavailable);
    EXPECT_EQ(fileBytes(), cut);
}

// Posts a memo twice, first in an appended record and then as a change to it, since the text is
// kept outside the record itself. The line break inside the first text must come back unaltered
// from the buffer.
TEST(MemoPosts, MemoTextRoundTripsThroughTheMemoFile)
{
    TempDir dir;
    ASSERT_TRUE(dbase::createTable(
        dir / "m.dbf", {{"NAME", dbase::FieldType::Character, 10, 0}, {"NOTE", dbase::FieldType::Memo, 10, 0}}, 0x57,
        dbase::MemoFlavour::DBase4));
    TADOQuery query;
    test::pointQuery(query, dir.path(), "M"); // found ignoring case
    query.Open();
    query.Append();
    query.FieldByName(u"NAME").setAsString(u"One");
    query.FieldByName(u"NOTE").setAsString(u"first line\r\nsecond line");
    EXPECT_EQ(narrow(query.FieldByName(u"NOTE").AsString()), "first line\r\nsecond line");
    query.Post();
    // The appended record is still current after its Post, so this edits the same record.
    query.Edit();
    query.FieldByName(u"NOTE").setAsString(u"changed");
    query.Post();
    query.Close();
    query.Open();
    EXPECT_EQ(narrow(query.FieldByName(u"NOTE").AsString()), "changed");
    if (hv::test::haveDbfread()) {
        const auto theirs = hv::test::dbfreadDump(dir / "m.dbf");
        ASSERT_TRUE(theirs);
        EXPECT_EQ(*theirs, "NAME\tNOTE\nOne\tchanged\n");
    }
}

// A post refused because the index no longer matches the table (another program changed a
// record behind it): the edit stays, and once dbfindex --rebuild has put a new index in
// place the same dataset posts it, without a reopen.
TEST_F(Posts, AfterARefusalNamingTheRebuildThePostGoesThroughOnceTheIndexIsRebuilt)
{
    ASSERT_TRUE(dbase::createProductionIndex(m_dir / "t.dbf", {{"NAME", "NAME", "", false, false}}));
    open(m_query);
    {
        // Meanwhile another program renames Bob and leaves the index as it was.
        std::fstream f(m_dir / "t.dbf", std::ios::binary | std::ios::in | std::ios::out);
        // The added 1 skips the deletion mark at the start of the record, which puts the write on
        // NAME, its first field. The text is padded to the full 10 bytes so nothing of the old
        // name remains.
        f.seekp(std::streamoff(people().recordOffset(2) + 1));
        f.write("Robert    ", 10);
    }
    m_query.setRecNo(2);
    m_query.Edit();
    m_query.FieldByName(u"NAME").setAsString(u"Bobby");
    // The index still lists Bob while the record now says Robert, so the engine cannot replace the
    // old key, and the post is refused as ReadOnly.
    EXPECT_EQ(errorOf([&] { m_query.Post(); }), DataError::ReadOnly);
    EXPECT_EQ(m_query.State(), TDataSetState::dsEdit);
    // The rebuild runs while m_query has the table open and is in the middle of its edit.
    ASSERT_TRUE(dbase::rebuildProductionIndex(m_dir / "t.dbf"));
    m_query.Post();
    EXPECT_EQ(m_query.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(text(m_query, u"NAME"), "Bobby");
    // Checks that the second post updated the new index along with the record, leaving the two in
    // agreement.
    auto problems = dbase::checkProductionIndex(m_dir / "t.dbf");
    ASSERT_TRUE(problems);
    EXPECT_TRUE(problems->empty());
}

} // namespace
} // namespace data
