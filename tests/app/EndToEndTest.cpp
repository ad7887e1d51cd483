// Through the window: the button loads the holdings table from the common files folder,
// and edits made in the grid reach the file, read back with an independent reader.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include "CommonFilesFolder.h"
#include "HostProgram.h"
#include "Unit1.h"
#include "dbase/ProductionIndex.h"
#include "dbase/Table.h"
#include "ui/ErrorReport.h"

namespace {

namespace fs = std::filesystem;

// One record as the text of its cells, in the field order SetUp creates the table with: NAME, QTY,
// BOUGHT, ACTIVE. appendRow hands the cells over by position, so the two orders must stay the
// same.
struct Row {
    const char* name;
    const char* qty;
    const char* bought;
    const char* active;
};

// The tests refer to these records by position and compare their values, so reordering them
// changes what is expected. The deletion test, for example, removes index 1 and then looks for
// Cindervale Glass there instead of at index 2.
const Row rows[] = {
    {"Ashcombe Mills", "120", "2019-03-14", "true"},
    {"Brackenford Tea", "45", "2020-11-02", "false"},
    {"Cindervale Glass", "8", "", "true"},
};

// A failed ASSERT in here ends this helper, not the test that called it: the failure is recorded,
// the row is not appended, and the caller goes on with fewer records.
void appendRow(dbase::Table& table, const Row& row)
{
    dbase::RecordEdit edit = table.blankEdit();
    const char* cells[] = {row.name, row.qty, row.bought, row.active};
    for (std::size_t i = 0; i < 4; ++i)
        ASSERT_TRUE(table.setCell(edit, i, std::string_view(cells[i])));
    ASSERT_TRUE(table.append(edit));
}

// What /usr/bin/python3's dbfread sees in the file.
struct Independent {
    // One object for each live record, keyed by field name. The script turns each value into text
    // with str(), so a quantity is compared as "45" and not as a number.
    QJsonArray records;
    // Stays -1 when nothing could be read, which keeps a failed read apart from a file with no
    // deleted records.
    int deleted = -1;
};

// Reads the file in a separate process while the window may still be open, so it sees what has
// reached the file and nothing of what the program holds in memory. A script that fails adds a
// test failure and gives an empty result, so callers that go on to index the records check the
// size first where they can.
Independent readBack(const fs::path& file)
{
    // With -c, Python's sys.argv[0] is "-c" itself, so the file's path arrives as sys.argv[1].
    const hv::test::HostRun python =
        hv::test::runHostProgram({"/usr/bin/python3", "-c",
                                  "import dbfread, json, sys\n"
                                  "t = dbfread.DBF(sys.argv[1], load=True)\n"
                                  "print(json.dumps({'records': [{k: str(v) for k, v in r.items()} "
                                  "for r in t.records], 'deleted': len(t.deleted)}))\n",
                                  hv::test::hostPath(file)});
    Independent result;
    if (python.exitCode != 0) {
        ADD_FAILURE() << python.err;
        return result;
    }
    // Output that is not valid JSON becomes an empty object: no records, and a deleted count of
    // -1.
    const QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(python.out)).object();
    result.records = root.value(u"records").toArray();
    result.deleted = root.value(u"deleted").toInt(-1);
    return result;
}

// On a const array an index past the end gives an undefined value, hence an empty name: the
// comparison fails, but the test does not crash.
QString nameOf(const Independent& seen, int index) { return seen.records[index].toObject().value(u"NAME").toString(); }

// Each test gets a fresh table on disk and a shown window whose two ways of talking to the user,
// error reports and the grid's questions, are caught in vectors. No message box therefore stops a
// test, and what was said can be compared word for word.
class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder is made by m_common's constructor, before SetUp runs, so it is already in
        // place when the form looks for it. If it could not be made, the test stops here with the
        // reason.
        ASSERT_TRUE(m_common.usable()) << m_common.whyNot();
        table = m_common.dataFolder() / "holdings.dbf";
        using dbase::FieldType;
        ASSERT_TRUE(dbase::createTable(table,
                                       {{"NAME", FieldType::Character, 20, 0},
                                        {"QTY", FieldType::Numeric, 6, 0},
                                        {"BOUGHT", FieldType::Date, 8, 0},
                                        {"ACTIVE", FieldType::Logical, 1, 0}},
                                       0x03, dbase::MemoFlavour::None));
        {
            // The block closes this handle before the form is created, so the window starts on a
            // table that the fixture no longer holds open.
            auto opened = dbase::Table::open(table);
            ASSERT_TRUE(opened);
            for (const Row& row : rows)
                appendRow(**opened, row);
        }
        // The reporter captures this fixture, so the earlier one is kept and put back in TearDown;
        // otherwise a later report would reach a destroyed object.
        m_previousReporter =
            ui::setErrorReporter([this](const QString&, const QString& message) { reports.push_back(message); });
        form = std::make_unique<TForm1>();
        form->AfterConstruction();
        // The lambda reads answer when the question comes, not when it is installed, so a test can
        // say no to one gesture and yes to the next.
        form->DBGrid1->setConfirmFunction([this](QWidget*, const QString& question) {
            questions.push_back(question);
            return answer;
        });
        form->show();
        // The key helpers send to QApplication::focusWidget(), which is null until a window of the
        // program is active.
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }

    // The form goes first, while the reporter still records into this fixture; only then is the
    // earlier reporter restored. Resetting the form here also lets go of the table before m_common
    // removes the folder.
    void TearDown() override
    {
        form.reset();
        ui::setErrorReporter(m_previousReporter);
    }

    // The click is delivered before the call returns, so tests look at the model and the reports
    // on the very next line.
    void pressButton() { QTest::mouseClick(form->Button1, Qt::LeftButton); }
    QAbstractItemModel* model() const { return form->DBGrid1->model(); }
    // Asks for the display role, so this is the cell's text as the grid presents it, placeholders
    // included, and not the value stored in the file.
    QString shown(int row, int column) const { return model()->data(model()->index(row, column)).toString(); }
    // Types into a cell as the user does: the first key starts the edit and opens the editor.
    void typeInto(int row, int column, const QString& text)
    {
        // Nothing is committed here: the editor is left open, and the caller decides with the next
        // key or gesture whether the text is posted or dropped. The text must not be empty,
        // because its first character is always taken.
        form->DBGrid1->setFocus();
        form->DBGrid1->setCurrentIndex(model()->index(row, column));
        // For "Zephyr Looms" the grid gets "Z", which opens the editor and moves the focus there;
        // "ephyr Looms" then goes to the focused editor. A one-letter text sends nothing more.
        QTest::keyClick(form->DBGrid1, text.at(0).toLatin1());
        QTest::keyClicks(QApplication::focusWidget(), text.mid(1));
    }
    // Sends to whatever has the focus, as a real keyboard does: the cell editor while one is open,
    // otherwise the grid. Escape and Down depend on this, as they have to work from inside the
    // editor.
    void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(QApplication::focusWidget(), k, modifiers);
    }

    // The file the button loads. Tests may replace, damage or move it before they press.
    fs::path table;
    std::unique_ptr<TForm1> form;
    std::vector<QString> reports;
    std::vector<QString> questions;
    bool answer = true; // to the grid's questions

private:
    // Declared after form, so member destruction alone would remove the folder while the form
    // still existed; the reset in TearDown prevents that.
    hv::test::CommonFilesFolder m_common;
    ui::ErrorReporter m_previousReporter;
};

TEST_F(EndToEnd, ButtonShowsEveryFieldAsATitleAndEveryRecord)
{
    // Showing the window loads nothing; the rows come with the button.
    ASSERT_EQ(model()->rowCount(), 0);
    pressButton();
    // The streamed part is evaluated only when the assertion fails, so front() is not called on an
    // empty vector.
    ASSERT_TRUE(reports.empty()) << reports.front().toStdString();
    ASSERT_EQ(model()->columnCount(), 4);
    ASSERT_EQ(model()->rowCount(), 3);
    const char* titles[] = {"NAME", "QTY", "BOUGHT", "ACTIVE"};
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(model()->headerData(c, Qt::Horizontal).toString(), QString::fromLatin1(titles[c]));
    EXPECT_EQ(shown(0, 0), QStringLiteral("Ashcombe Mills"));
    EXPECT_EQ(shown(2, 0), QStringLiteral("Cindervale Glass"));
}

TEST_F(EndToEnd, TabInsideTheGridMovesBetweenCellsNotToTheButton)
{
    pressButton();
    form->DBGrid1->setFocus();
    form->DBGrid1->setCurrentIndex(model()->index(0, 0));
    key(Qt::Key_Tab);
    EXPECT_EQ(form->DBGrid1->currentIndex(), model()->index(0, 1));
    EXPECT_EQ(QApplication::focusWidget(), form->DBGrid1);
}

TEST_F(EndToEnd, EditThenMoveToAnotherRowWritesTheFile)
{
    pressButton();
    typeInto(1, 0, QStringLiteral("Zephyr Looms"));
    // Leaving the row is what posts it: the editor's text goes into the record and the record into
    // the file. Without this key the reader would still find the old name.
    key(Qt::Key_Down);
    EXPECT_TRUE(reports.empty());
    const Independent seen = readBack(table);
    ASSERT_EQ(seen.records.size(), 3);
    EXPECT_EQ(nameOf(seen, 1), QStringLiteral("Zephyr Looms"));
    EXPECT_EQ(nameOf(seen, 0), QStringLiteral("Ashcombe Mills"));
    // The other fields of the edited record must survive the rewrite, not just the neighbouring
    // records.
    EXPECT_EQ(seen.records[1].toObject().value(u"QTY").toString(), QStringLiteral("45"));
}

TEST_F(EndToEnd, EscapeCancelsTheCellThenTheRow)
{
    pressButton();
    typeInto(0, 0, QStringLiteral("Wrong"));
    // The first Escape gives up the text in the editor, the second the edit of the row, which
    // takes the dataset back to browsing.
    key(Qt::Key_Escape);
    key(Qt::Key_Escape);
    EXPECT_EQ(form->ADOQuery1->State(), data::TDataSetState::dsBrowse);
    EXPECT_EQ(shown(0, 0), QStringLiteral("Ashcombe Mills"));
    // Moving to another row would post an edit that was still pending, so the file is checked
    // after the move and not before.
    key(Qt::Key_Down);
    EXPECT_EQ(nameOf(readBack(table), 0), QStringLiteral("Ashcombe Mills"));
}

TEST_F(EndToEnd, CtrlDeleteAsksThenMarksTheRecordDeleted)
{
    pressButton();
    form->DBGrid1->setFocus();
    form->DBGrid1->setCurrentIndex(model()->index(1, 0));
    // Refused first: the question is asked, but all three rows stay. The second attempt is
    // answered with yes.
    answer = false;
    key(Qt::Key_Delete, Qt::ControlModifier);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(model()->rowCount(), 3);
    answer = true;
    key(Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(questions.size(), 2u);
    EXPECT_EQ(questions[0], QStringLiteral("レコードを削除しますか?"));
    EXPECT_EQ(model()->rowCount(), 2);
    const Independent seen = readBack(table);
    // The record is marked, not cut out of the file: the reader counts one deleted record and two
    // live ones, and Cindervale Glass moves up from index 2 to index 1.
    EXPECT_EQ(seen.deleted, 1);
    ASSERT_EQ(seen.records.size(), 2);
    EXPECT_EQ(nameOf(seen, 1), QStringLiteral("Cindervale Glass"));
}

TEST_F(EndToEnd, FailedLoadIsReportedAndTheWindowStaysUsable)
{
    // Moved aside rather than deleted, so the same file can come back and show that a later press
    // loads it without a second report.
    const fs::path away = table.parent_path() / "elsewhere.dbf";
    fs::rename(table, away);
    pressButton();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].contains(u"holdings.dbf")) << reports[0].toStdString();
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->ADOQuery1->Active());
    EXPECT_EQ(model()->rowCount(), 0);
    fs::rename(away, table);
    pressButton();
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_EQ(model()->rowCount(), 3);
}

// A header that claims more bytes than the file holds: the box says so in Japanese, not in the
// engine's English.
TEST_F(EndToEnd, ADamagedHeaderIsReportedInJapanese)
{
    std::string bytes;
    {
        std::ifstream in(table, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Any length beyond the file's size will do. It must fit in the two bytes written below; 1270,
    // for example, is 0x04F6 and is stored as F6, then 04.
    const std::size_t length = bytes.size() + 1000;
    bytes[8] = char(length & 0xFF); // the header length, little-endian at byte 8
    bytes[9] = char(length >> 8);
    // The temporary stream is closed at the end of the statement, so the damaged bytes are in the
    // file before the button is pressed.
    std::ofstream(table, std::ios::binary | std::ios::trunc) << bytes;
    pressButton();
    ASSERT_EQ(reports.size(), 1u);
    // The header bytes are overwritten in place, so the file's size is still bytes.size(), and the
    // message must give that beside the false length.
    EXPECT_EQ(reports[0], QStringLiteral("テーブル ファイル「") + QString::fromStdString(table.string()) +
                              QStringLiteral("」を開くことができません: ファイル「holdings.dbf」が破損しています: ") +
                              QStringLiteral("ヘッダー長 %1 がファイルの大きさ (%2 バイト) を超えています (バイト 8)。")
                                  .arg(length)
                                  .arg(bytes.size()));
    std::printf("damaged header: %s\n", reports[0].toStdString().c_str());
    EXPECT_FALSE(form->ADOQuery1->Active());
}

TEST_F(EndToEnd, AMissingMemoFileIsMarkedInTheCornerAndItsCellsSaySoInJapanese)
{
    // The fixture's table has no memo field, so it is replaced by one that has.
    fs::remove(table);
    using dbase::FieldType;
    ASSERT_TRUE(dbase::createTable(table, {{"NAME", FieldType::Character, 20, 0}, {"NOTES", FieldType::Memo, 10, 0}},
                                   0x03, dbase::MemoFlavour::DBase4));
    {
        auto opened = dbase::Table::open(table);
        ASSERT_TRUE(opened);
        dbase::RecordEdit edit = (*opened)->blankEdit();
        ASSERT_TRUE((*opened)->setCell(edit, 0, std::string_view("Ashcombe Mills")));
        ASSERT_TRUE((*opened)->setCell(edit, 1, std::string_view("Bought at auction")));
        ASSERT_TRUE((*opened)->append(edit));
    }
    const fs::path memo = fs::path(table).replace_extension(".dbt");
    // remove() returns false when there is nothing to remove, so this also proves that the memo
    // file had been created beside the table.
    ASSERT_TRUE(fs::remove(memo));

    pressButton();
    EXPECT_TRUE(reports.empty()); // the load is not held up
    ASSERT_EQ(model()->rowCount(), 1);
    EXPECT_EQ(shown(0, 0), QStringLiteral("Ashcombe Mills"));
    EXPECT_EQ(shown(0, 1), QStringLiteral("(メモ ファイルなし・破損)"));
    std::printf("missing memo cell: %s / %s\n", shown(0, 1).toStdString().c_str(),
                model()->data(model()->index(0, 1), Qt::ToolTipRole).toString().toStdString().c_str());
    auto* mark = form->DBGrid1->findChild<QWidget*>(QStringLiteral("fileNotices"));
    ASSERT_NE(mark, nullptr);
    EXPECT_TRUE(mark->isVisible());
    EXPECT_EQ(mark->toolTip(), QStringLiteral("メモ ファイル「holdings.dbt」が見つかりません。\n"
                                              "このため、テーブルは読み取り専用で開いています。"));

    // The first edit says why nothing can change; the file is left alone.
    typeInto(0, 0, QStringLiteral("Z"));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].contains(QStringLiteral("holdings.dbt"))) << reports[0].toStdString();
    // The refused edit must not create an empty memo file in place of the lost one.
    EXPECT_FALSE(fs::exists(memo));

    // A sound table in its place: the next press shows it without the mark.
    ASSERT_TRUE(dbase::createTable(fs::path(table).replace_filename("fresh.dbf"),
                                   {{"NAME", FieldType::Character, 20, 0}}, 0x03, dbase::MemoFlavour::None));
#ifdef _WIN32
    // Windows keeps the name of a file another handle holds open: the load's must go first.
    form->ADOQuery1->Close();
#endif
    fs::remove(table);
    fs::rename(fs::path(table).replace_filename("fresh.dbf"), table);
    pressButton();
    EXPECT_EQ(reports.size(), 1u);
    // mark is the pointer found before the table was loaded again, so the grid has to keep that
    // widget and hide it; if it were deleted on a reload, this line would read a dangling pointer.
    EXPECT_FALSE(mark->isVisible());
}

TEST_F(EndToEnd, PressingTheButtonAgainReadsTheFileAfresh)
{
    pressButton();
    {
        auto opened = dbase::Table::open(table);
        ASSERT_TRUE(opened);
        appendRow(**opened, {"Dovecote Paper", "3", "2021-01-05", "false"});
    }
    // The record appended through the other handle is in the file, but the grid shows what it
    // loaded until the button is pressed again.
    EXPECT_EQ(model()->rowCount(), 3);
    pressButton();
    EXPECT_TRUE(reports.empty());
    ASSERT_EQ(model()->rowCount(), 4);
    EXPECT_EQ(shown(3, 0), QStringLiteral("Dovecote Paper"));
}

TEST_F(EndToEnd, ClosingWithAPendingEditPostsIt)
{
    pressButton();
    typeInto(2, 0, QStringLiteral("Kept On Close"));
    // The editor is still open: nothing has reached the record yet.
    EXPECT_TRUE(form->close());
    EXPECT_TRUE(reports.empty());
    EXPECT_FALSE(form->ADOQuery1->Active());
    EXPECT_EQ(nameOf(readBack(table), 2), QStringLiteral("Kept On Close"));
}

// The entries a walk script prints, a line each: the record number, a tab, the key in hex.
std::vector<std::pair<int, std::string>> walkedEntries(const std::string& out)
{
    std::vector<std::pair<int, std::string>> entries;
    for (const QByteArray& line : QByteArray::fromStdString(out).split('\n')) {
        const auto cells = line.split('\t');
        // Lines without exactly two cells are skipped, among them the empty one after the last
        // newline. A key of 5A5A544F5020 becomes "ZZTOP ", with its padding kept.
        if (cells.size() == 2)
            entries.emplace_back(cells[0].toInt(), QByteArray::fromHex(cells[1]).toStdString());
    }
    return entries;
}

// The Perl reader's walk of one tag of an index: (record, key bytes as text) in its order.
std::vector<std::pair<int, std::string>> perlWalk(const fs::path& mdx, const char* tag)
{
    const hv::test::HostRun perl =
        hv::test::runHostProgram({"/usr/bin/perl", hv::test::hostPath(HV_SOURCE_DIR "/tests/support/mdx_walk.pl"),
                                  hv::test::hostPath(mdx), tag});
    // The empty list returned here is caught by the caller's check that the walk is not empty.
    if (perl.exitCode != 0) {
        ADD_FAILURE() << perl.err;
        return {};
    }
    return walkedEntries(perl.out);
}

TEST_F(EndToEnd, AnIndexedTableTakesAKeyEditAndANewRowAndItsIndexHasBothInOrder)
{
    if (!fs::exists("/usr/share/perl5/XBase/Index.pm"))
        GTEST_SKIP() << "libdbd-xbase-perl is not installed";
    QProcess sample;
    // The sample program writes its own holdings table over the fixture's. The TICKER title
    // checked after the load shows that the new one was read.
    sample.start(QStringLiteral(HV_MAKE_SAMPLE), {QString::fromStdString(table.parent_path().string()),
                                                  QStringLiteral("--force"), QStringLiteral("--index")});
    ASSERT_TRUE(sample.waitForFinished(30000) && sample.exitCode() == 0) << sample.readAllStandardError().toStdString();
    pressButton();
    ASSERT_TRUE(reports.empty()) << reports.front().toStdString();
    ASSERT_EQ(model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("TICKER"));
    // Hides the file's rows array: from here on, rows is the record count before the insertion.
    const int rows = form->ADOQuery1->RecordCount();
    // The two keys are chosen to land at opposite ends of the index: ZZTOP after every other key,
    // AAAB before them. An entry left at its old place or simply added at the end would break the
    // order checked below.
    typeInto(1, 0, QStringLiteral("ZZTOP"));
    key(Qt::Key_Down);
    ASSERT_TRUE(reports.empty()) << reports.front().toStdString();
    QTest::keyClick(form->DBGrid1, Qt::Key_End, Qt::ControlModifier);
    key(Qt::Key_Insert);
    // typeInto is not used, because it would select a cell by its index, while this text belongs
    // in the row just inserted. The first letter opens the editor, and the rest follows the focus
    // into it.
    QTest::keyClick(form->DBGrid1, 'A');
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("AAB"));
    key(Qt::Key_Up);
    ASSERT_TRUE(reports.empty()) << reports.front().toStdString();
    EXPECT_EQ(form->ADOQuery1->RecordCount(), rows + 1);
    // The form is destroyed before the checks, so they read the table and index as the program
    // left them on closing.
    form.reset();

    auto problems = dbase::checkProductionIndex(table);
    ASSERT_TRUE(problems) << problems.error().message;
    for (const auto& p : *problems)
        ADD_FAILURE() << p.tag << ": " << p.text;
    const auto walked = perlWalk(table.parent_path() / "holdings.mdx", "TICKER");
    ASSERT_FALSE(walked.empty());
    // Neighbours may be equal, since two records can share a key; only a step backwards is an
    // error.
    for (std::size_t i = 1; i < walked.size(); ++i)
        EXPECT_LE(walked[i - 1].second, walked[i].second) << "out of order at " << i;
    auto opened = dbase::Table::open(table, {std::nullopt, true, nullptr});
    ASSERT_TRUE(opened);
    // The walk numbers records from 1, so 0 can stand for a key that was not found.
    auto recordOf = [&](const std::string& key) {
        for (const auto& [record, k] : walked)
            if (k == key)
                return record;
        return 0;
    };
    // Keys are padded with spaces to the six characters of the index entry, so the search must
    // include them: "ZZTOP " and "AAAB  ".
    const int edited = recordOf("ZZTOP "), appended = recordOf("AAAB  ");
    ASSERT_GT(edited, 0) << "the edited key is not in the index";
    ASSERT_GT(appended, 0) << "the new row's key is not in the index";
    // readRecord counts from 0 and the index from 1, hence the subtraction. This shows that the
    // entry points at the record that really holds the edited key.
    EXPECT_EQ((*opened)->decode(*(*opened)->readRecord(std::uint32_t(edited - 1)), 0).text, "ZZTOP");
    // A new row is added at the end of the table, whatever its place in the grid or in key order,
    // so its number equals the record count.
    EXPECT_EQ(appended, int((*opened)->recordCount()));
    EXPECT_EQ(walked.front().second, "AAAB  ");
    EXPECT_EQ(walked.back().second, "ZZTOP ");
}

// The same through the .ndx the table's .inf names (make-sample --ndx): the Perl reader
// finds the edited key and the new row's in key order there too.
TEST_F(EndToEnd, ATableWithAnNdxTakesAKeyEditAndANewRowAndTheNdxHasBothInOrder)
{
    if (!fs::exists("/usr/share/perl5/XBase/Index.pm"))
        GTEST_SKIP() << "libdbd-xbase-perl is not installed";
    QProcess sample;
    sample.start(QStringLiteral(HV_MAKE_SAMPLE), {QString::fromStdString(table.parent_path().string()),
                                                  QStringLiteral("--force"), QStringLiteral("--ndx")});
    ASSERT_TRUE(sample.waitForFinished(30000) && sample.exitCode() == 0) << sample.readAllStandardError().toStdString();
    pressButton();
    ASSERT_TRUE(reports.empty()) << reports.front().toStdString();
    const int rows = form->ADOQuery1->RecordCount();
    typeInto(2, 0, QStringLiteral("ZZNDX"));
    key(Qt::Key_Down);
    ASSERT_TRUE(reports.empty()) << reports.front().toStdString();
    QTest::keyClick(form->DBGrid1, Qt::Key_End, Qt::ControlModifier);
    key(Qt::Key_Insert);
    QTest::keyClick(form->DBGrid1, 'A');
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("AAN"));
    key(Qt::Key_Up);
    ASSERT_TRUE(reports.empty()) << reports.front().toStdString();
    EXPECT_EQ(form->ADOQuery1->RecordCount(), rows + 1);
    form.reset();

    const hv::test::HostRun perl =
        hv::test::runHostProgram({"/usr/bin/perl", hv::test::hostPath(HV_SOURCE_DIR "/tests/support/ndx_walk.pl"),
                                  hv::test::hostPath(table.parent_path() / "TICKER.NDX")});
    ASSERT_EQ(perl.exitCode, 0) << perl.err;
    const std::vector<std::pair<int, std::string>> walked = walkedEntries(perl.out);
    auto opened = dbase::Table::open(table, {std::nullopt, true, nullptr});
    ASSERT_TRUE(opened);
    ASSERT_EQ(walked.size(), std::size_t((*opened)->recordCount())) << "every record, deleted ones too";
    for (std::size_t i = 1; i < walked.size(); ++i)
        EXPECT_LE(walked[i - 1].second, walked[i].second) << "out of order at " << i;
    // The pair checks both halves of the entry at once: the smallest key is the new row's, and it
    // points to the last record of the table.
    EXPECT_EQ(walked.front(), (std::pair<int, std::string>{int((*opened)->recordCount()), "AAAN  "}));
    EXPECT_EQ(walked.back().second, "ZZNDX ");
    EXPECT_EQ((*opened)->decode(*(*opened)->readRecord(std::uint32_t(walked.back().first - 1)), 0).text, "ZZNDX");
}

TEST_F(EndToEnd, ClosingDropsAnUntouchedNewRow)
{
    pressButton();
    form->DBGrid1->setFocus();
    form->DBGrid1->setCurrentIndex(model()->index(1, 0));
    key(Qt::Key_Insert);
    EXPECT_EQ(form->ADOQuery1->State(), data::TDataSetState::dsInsert);
    EXPECT_TRUE(form->close());
    EXPECT_TRUE(reports.empty());
    const Independent seen = readBack(table);
    // Three live records and no deleted ones: the blank row was not written and then marked
    // deleted, it never reached the file.
    EXPECT_EQ(seen.records.size(), 3);
    EXPECT_EQ(seen.deleted, 0);
}

// A row whose post is refused never traps the user: closing the window or pressing Button1
// says why and asks whether to discard the change (the text or the row refused). Yes closes
// or loads the table again, the file as it was; No keeps the window, the edit and the editor.
enum class Refused { Value, Post };
// The gesture that meets the refused row.
enum class Then { Close, Button1 };

// One combination of refusal, gesture and first answer. The name becomes part of the test's name,
// so it must be unique and made of letters, digits or underscores.
struct PendingCase {
    const char* name;
    Refused refused;
    Then then;
    bool yes;
};

class PendingRowTest : public EndToEnd, public ::testing::WithParamInterface<PendingCase> {
protected:
    // The row being edited, and what refuses it: a value the field cannot hold, or another
    // program's change of the same record.
    void makeRefusedRow(Refused refused)
    {
        pressButton();
        if (refused == Refused::Value) {
            // QTY has no decimals, so 1.5 cannot be stored. The editor stays open with the text,
            // and the refusal comes when the row is left.
            typeInto(0, 1, QStringLiteral("1.5"));
            return;
        }
        typeInto(0, 0, QStringLiteral("Mine"));
        // The typed name is still pending when a second handle changes the same record on disk, so
        // the record no longer matches the one the form loaded and the post is refused.
        auto opened = dbase::Table::open(table);
        ASSERT_TRUE(opened);
        dbase::Table& other = **opened;
        auto bytes = other.readRecord(0);
        ASSERT_TRUE(bytes);
        // The edit starts from the record's own bytes, so just the name changes and QTY stays 120,
        // as the test expects later.
        dbase::RecordEdit edit = other.editOf(*bytes);
        ASSERT_TRUE(other.setCell(edit, 0, std::string_view("Theirs")));
        ASSERT_TRUE(other.update(0, edit));
    }
    static QString refusalOf(Refused refused)
    {
        return refused == Refused::Value
                   ? QStringLiteral("フィールド「QTY」の値が正しくありません: 「1.5」は小数部が 0 桁を超えています。")
                   : QStringLiteral("このレコードは読み込まれた後に他のユーザーによって変更されています。");
    }
};

TEST_P(PendingRowTest, AsksWhetherToDiscardAndDoesAsAnswered)
{
    const PendingCase& c = GetParam();
    makeRefusedRow(c.refused);
    answer = c.yes;
    // Stays false in the Button1 cases, where nothing tries to close the window.
    bool closed = false;
    if (c.then == Then::Close)
        closed = form->close();
    else
        pressButton();
    QTest::qWait(150); // nothing more is said once the gesture is over
    ASSERT_EQ(questions.size(), 1u);
    const QString question = c.then == Then::Close
                                 ? QStringLiteral("このレコードへの変更を破棄して閉じますか?")
                                 : QStringLiteral("このレコードへの変更を破棄して、テーブルを読み込み直しますか?");
    // The reason and the question come as a single text, parted by a blank line, so the user is
    // asked once and no separate error report appears.
    EXPECT_EQ(questions[0], refusalOf(c.refused) + QStringLiteral("\n\n") + question);
    EXPECT_TRUE(reports.empty()) << reports.front().toStdString();

    const Independent seen = readBack(table);
    // Whatever the answer, the pending change is not in the file: it holds the other program's
    // name in the Post cases and the original one in the Value cases.
    EXPECT_EQ(nameOf(seen, 0),
              c.refused == Refused::Post ? QStringLiteral("Theirs") : QStringLiteral("Ashcombe Mills"));
    EXPECT_EQ(seen.records[0].toObject().value(u"QTY").toString(), QStringLiteral("120"));
    if (c.yes) {
        EXPECT_EQ(closed, c.then == Then::Close);
        EXPECT_EQ(form->ADOQuery1->Active(), c.then == Then::Button1);
        if (c.then == Then::Button1) {
            EXPECT_EQ(form->ADOQuery1->State(), data::TDataSetState::dsBrowse);
            EXPECT_EQ(shown(0, 0), nameOf(seen, 0));
            EXPECT_EQ(shown(0, 1), QStringLiteral("120"));
        }
        return;
    }
    EXPECT_FALSE(closed);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->ADOQuery1->State(), data::TDataSetState::dsEdit);
    if (c.refused == Refused::Value) {
        // After a no, the focus must be back in the editor with the refused text intact, so the
        // user can correct it instead of typing it again.
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->text(), QStringLiteral("1.5"));
    } else {
        EXPECT_EQ(shown(0, 0), QStringLiteral("Mine"));
    }
    // Asked again at the next attempt; now yes.
    answer = true;
    if (c.then == Then::Close)
        EXPECT_TRUE(form->close());
    else
        pressButton();
    // Two in all: the second attempt asked exactly once more.
    EXPECT_EQ(questions.size(), 2u);
}

// The eight cases are every combination of the two refusals, the two gestures and the two answers.
INSTANTIATE_TEST_SUITE_P(Refusals, PendingRowTest,
                         ::testing::Values(PendingCase{"ValueCloseYes", Refused::Value, Then::Close, true},
                                           PendingCase{"ValueCloseNo", Refused::Value, Then::Close, false},
                                           PendingCase{"ValueButton1Yes", Refused::Value, Then::Button1, true},
                                           PendingCase{"ValueButton1No", Refused::Value, Then::Button1, false},
                                           PendingCase{"PostCloseYes", Refused::Post, Then::Close, true},
                                           PendingCase{"PostCloseNo", Refused::Post, Then::Close, false},
                                           PendingCase{"PostButton1Yes", Refused::Post, Then::Button1, true},
                                           PendingCase{"PostButton1No", Refused::Post, Then::Button1, false}),
                         [](const ::testing::TestParamInfo<PendingCase>& info) {
                             return std::string(info.param.name);
                         });

// The desktop session ends: with the user to ask, the same question (No refuses the end);
// without, the refused change is dropped and the session may end, nothing shown.
TEST_F(PendingRowTest, AnEndingSessionAsksOnlyWhenItMayAndOtherwiseDropsTheChange)
{
    makeRefusedRow(Refused::Value);
    answer = false;
    // The argument says whether the user may be asked. Here he may, and the no keeps the session
    // from ending and leaves the edit as it was.
    EXPECT_FALSE(form->sessionCloseQuery(true));
    EXPECT_EQ(questions.size(), 1u);
    EXPECT_EQ(form->ADOQuery1->State(), data::TDataSetState::dsEdit);
    // answer is still no, but it is not consulted: the count of questions stays at one, the call
    // agrees to the end, and the dataset is closed without the change.
    EXPECT_TRUE(form->sessionCloseQuery(false));
    EXPECT_EQ(questions.size(), 1u);
    EXPECT_TRUE(reports.empty());
    EXPECT_FALSE(form->ADOQuery1->Active());
    EXPECT_EQ(readBack(table).records[0].toObject().value(u"QTY").toString(), QStringLiteral("120"));
}

} // namespace
