// What the grid tells about the table's file: the warning sign in its corner with the
// notices in Japanese, and cells that cannot show their value.
#include <QAccessible>
#include <QTranslator>

#include "CellProblemText.h"
#include "DatabaseErrorText.h"
#include "GridCorner.h"
#include "GridFixture.h"

namespace ui::test {
namespace {

using dbase::test::MemoBuilder;

// Stock with a memo of notes, one record's notes stored, one blank.
TableBuilder notesTable(const std::string& pointer)
{
    return TableBuilder()
        .version(0x8B)
        .field("ITEM", 'C', 10)
        .field("NOTES", 'M', 10)
        .record({"Vase", pointer})
        .record({"Bowl", ""});
}

class NoticeTest : public GridTest {
protected:
    void SetUp() override
    {
        GridTest::SetUp();
        // The program's own catalogue, for this test only: the other grid tests read the
        // English sources.
        ASSERT_TRUE(m_japanese.load(QStringLiteral(":/i18n/holdings_ja.qm")));
        QCoreApplication::installTranslator(&m_japanese);
    }
    void TearDown() override
    {
        QCoreApplication::removeTranslator(&m_japanese);
        GridTest::TearDown();
    }

    // A table whose memo file is missing: read-only, with one notice.
    void openWithoutMemoFile()
    {
        MemoBuilder memo = MemoBuilder::dbase4();
        open(notesTable(MemoBuilder::pointer(memo.add("Chipped rim"))).bytes());
    }
    // Writes the table afresh and opens it again, as the window's button does.
    void reopen(const Bytes& bytes)
    {
        query->Close();
        dir.write("stock.dbf", bytes);
        query->Open();
        QApplication::processEvents();
    }

    GridCorner* corner() const { return grid->findChild<GridCorner*>(); }
    // Pixels of the warning sign's yellow in the grid's top-left corner, as shown.
    int signPixels() const
    {
        const QRect area(grid->verticalHeader()->x(), grid->horizontalHeader()->y(), grid->verticalHeader()->width(),
                         grid->horizontalHeader()->height());
        if (area.isEmpty()) // no titles without columns: no corner to paint in
            return 0;
        const QImage image = grid->grab(area).toImage();
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                count += c.red() > 180 && c.green() > 120 && c.blue() < 100 ? 1 : 0;
            }
        return count;
    }

private:
    QTranslator m_japanese;
};

const QString memoMissing = QStringLiteral("メモ ファイル「stock.dbt」が見つかりません。");
const QString keptReadOnly = QStringLiteral("このため、テーブルは読み取り専用で開いています。");

TEST_F(NoticeTest, TheCornerListsEveryNoticeInJapaneseOneALine)
{
    MemoBuilder memo = MemoBuilder::dbase4();
    Bytes bytes = notesTable(MemoBuilder::pointer(memo.add("Chipped rim"))).bytes();
    bytes[dbase::test::Offset::kTransaction] = 1;
    open(bytes);
    ASSERT_EQ(query->fileNotices().size(), 2u);
    ASSERT_NE(corner(), nullptr);
    EXPECT_TRUE(corner()->isVisible());
    const QString listed =
        QStringList{QStringLiteral("テーブルのヘッダーに未完了のトランザクションが記録されています。"), memoMissing,
                    keptReadOnly}
            .join(QLatin1Char('\n'));
    EXPECT_EQ(corner()->toolTip(), listed);
    // Not only seen: a screen reader finds the mark and reads the same list.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(corner());
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("テーブル ファイルの問題"));
    EXPECT_EQ(accessible->text(QAccessible::Description), listed);
    EXPECT_GT(signPixels(), 10);
    // The load went on: the rows are there and nothing was reported.
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(grid->model()->rowCount(), 2);
}

TEST_F(NoticeTest, TheSignSitsInTheCornerAndGrowsWithTheRows)
{
    openWithoutMemoFile();
    const QRect at = corner()->geometry();
    EXPECT_EQ(at.left(), grid->verticalHeader()->x());
    EXPECT_EQ(at.top(), grid->horizontalHeader()->y());
    EXPECT_EQ(at.width(), grid->verticalHeader()->width());
    EXPECT_EQ(at.height(), grid->horizontalHeader()->height());
    // The sign grows with the rows when the font does.
    const int small = signPixels();
    QFont big = grid->font();
    big.setPixelSize(30);
    grid->setFont(big);
    QApplication::processEvents();
    EXPECT_GT(signPixels(), small);
}

TEST_F(NoticeTest, ACleanTableHasNoMarkAndAReloadOrCloseClearsIt)
{
    open();
    EXPECT_FALSE(corner()->isVisible());
    EXPECT_TRUE(corner()->toolTip().isEmpty());
    EXPECT_EQ(signPixels(), 0);

    openWithoutMemoFile();
    ASSERT_TRUE(corner()->isVisible());
    reopen(stockTable().bytes());
    EXPECT_FALSE(corner()->isVisible());
    EXPECT_TRUE(corner()->toolTip().isEmpty());
    EXPECT_TRUE(corner()->accessibleDescription().isEmpty());
    EXPECT_EQ(signPixels(), 0);

    MemoBuilder memo = MemoBuilder::dbase4();
    reopen(notesTable(MemoBuilder::pointer(memo.add("Chipped rim"))).bytes());
    EXPECT_EQ(corner()->toolTip(), memoMissing + QLatin1Char('\n') + keptReadOnly);
    query->Close();
    EXPECT_FALSE(corner()->isVisible());
    EXPECT_EQ(signPixels(), 0);
}

TEST_F(NoticeTest, AMemoWithoutItsFileReadsAsAJapaneseMarker)
{
    openWithoutMemoFile();
    const QModelIndex notes = grid->model()->index(0, 1);
    EXPECT_EQ(notes.data().toString(), QStringLiteral("(メモ ファイルなし・破損)"));
    EXPECT_EQ(notes.data(Qt::ForegroundRole).value<QBrush>().color(),
              QApplication::palette().color(QPalette::PlaceholderText)); // greyed
    EXPECT_EQ(notes.data(Qt::ToolTipRole).toString(),
              QStringLiteral("このテキストを収めたメモ ファイルが見つからないか、破損しています。"));
    // A blank memo and the other fields show as they are.
    EXPECT_EQ(cell(1, 1), "");
    EXPECT_FALSE(grid->model()->index(1, 1).data(Qt::ToolTipRole).isValid());
    EXPECT_EQ(cell(0, 0), "Vase");
    EXPECT_FALSE(grid->model()->index(0, 0).data(Qt::ForegroundRole).isValid());
}

TEST_F(NoticeTest, TheFirstEditOfAProblemCellSaysWhyTheTableIsReadOnly)
{
    openWithoutMemoFile();
    goTo(0, 1);
    key(Qt::Key_Return);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], QStringLiteral("データを変更できません: ") + memoMissing);
    EXPECT_EQ(openEditor(), nullptr);
    EXPECT_EQ(query->State(), data::TDataSetState::dsBrowse);
}

// A memo whose place in the memo file is damaged, in a table that can otherwise change.
TEST_F(NoticeTest, AMemoThatCannotBeReadIsNeverOpenedInAnEditor)
{
    MemoBuilder memo = MemoBuilder::dbase4();
    memo.add("Chipped rim");
    dir.write("stock.dbt", memo.bytes());
    open(notesTable(MemoBuilder::pointer(40)).bytes()); // past the memo file's end
    ASSERT_EQ(query->problemAt(0, 1), data::ReasonId::CellMemoUnreadable);
    ASSERT_TRUE(query->CanModify());
    const Bytes before = TempDir::read(path());
    EXPECT_EQ(cell(0, 1), QStringLiteral("(メモを読み取れません)"));
    goTo(0, 1);
    key(Qt::Key_Return);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].contains(QStringLiteral("「NOTES」は内容をすべて読み取れなかった")))
        << reports[0].toStdString();
    EXPECT_EQ(openEditor(), nullptr);
    // The rest of the record can still be changed, and the memo stays as it was.
    goTo(0, 0);
    type("Urn");
    key(Qt::Key_Return);
    goTo(1, 0);
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_EQ(fileRows()[0][0], "Urn");
    const Bytes after = TempDir::read(path());
    ASSERT_EQ(after.size(), before.size());
    const std::size_t memoAt = notesTable("").recordOffset(0) + 1 + 10;
    EXPECT_TRUE(std::equal(before.begin() + memoAt, before.begin() + memoAt + 10, after.begin() + memoAt));
}

// A warning leaves the table writable: listed, without the read-only line.
TEST_F(NoticeTest, AWarningAloneIsListedWithoutSayingTheTableIsReadOnly)
{
    open();
    data::FileNotice warning;
    warning.id = data::ReasonId::RecordsAfterEnd;
    warning.details = {u"2"};
    warning.text = u"2 records after the end.";
    warning.makesReadOnly = false;
    corner()->setNotices({warning});
    EXPECT_TRUE(corner()->isVisible());
    EXPECT_EQ(corner()->toolTip(), QStringLiteral("テーブル ファイルには、ヘッダーのレコード数を超えて 2 "
                                                  "件の完全なレコードがあります。これらも表示しています。レコードを追加"
                                                  "すると、その後ろに追加され、これらもレコード数に含められます。"));
    EXPECT_GT(signPixels(), 10);
    corner()->setNotices({});
    EXPECT_FALSE(corner()->isVisible());
    EXPECT_TRUE(corner()->accessibleName().isEmpty());
}

struct Worded {
    const char* name;
    data::ReasonId id;
    QStringList details;
    const char* expected;
};

class NoticeWording : public ::testing::TestWithParam<Worded> { };

TEST_P(NoticeWording, IsJapanese)
{
    QTranslator japanese;
    ASSERT_TRUE(japanese.load(QStringLiteral(":/i18n/holdings_ja.qm")));
    QCoreApplication::installTranslator(&japanese);
    const Worded& c = GetParam();
    EXPECT_EQ(reasonText(c.id, c.details), QString::fromUtf8(c.expected));
    QCoreApplication::removeTranslator(&japanese);
}

INSTANTIATE_TEST_SUITE_P(Notices, NoticeWording,
                         ::testing::Values(Worded{"RecordsAfterEnd",
                                                  data::ReasonId::RecordsAfterEnd,
                                                  {"3"},
                                                  "テーブル ファイルには、ヘッダーのレコード数を超えて 3 "
                                                  "件の完全なレコードがあります。これらも表示しています。レコードを追加"
                                                  "すると、その後ろに追加され、これらもレコード数に含められます。"},
                                           Worded{"RecordCount",
                                                  data::ReasonId::RecordCountBeyondFile,
                                                  {"9", "7", "4"},
                                                  "テーブルが破損しています: ヘッダーのレコード数は 9 "
                                                  "件ですが、ファイルには 7 件しかありません (バイト 4)。"},
                                           Worded{"NoReason", data::ReasonId::None, {"x"}, "理由は示されていません。"}),
                         [](const ::testing::TestParamInfo<Worded>& info) { return std::string(info.param.name); });

struct CellWorded {
    const char* name;
    data::ReasonId id;
    const char* marker; // nullptr: the cell shows its own text
};

class CellWording : public ::testing::TestWithParam<CellWorded> { };

TEST_P(CellWording, HasAJapaneseMarkerAndSaysWhy)
{
    QTranslator japanese;
    ASSERT_TRUE(japanese.load(QStringLiteral(":/i18n/holdings_ja.qm")));
    QCoreApplication::installTranslator(&japanese);
    const CellWorded& c = GetParam();
    const data::ReasonId id = c.id;
    if (c.marker == nullptr)
        EXPECT_TRUE(cellProblemMarker(id).isNull());
    else
        EXPECT_EQ(cellProblemMarker(id), QString::fromUtf8(c.marker));
    const QString why = cellProblemDescription(id);
    EXPECT_FALSE(why.isEmpty());
    EXPECT_TRUE(why.endsWith(QChar(0x3002))) << why.toStdString(); // translated, not English
    QCoreApplication::removeTranslator(&japanese);
}

INSTANTIATE_TEST_SUITE_P(
    Cells, CellWording,
    ::testing::Values(CellWorded{"MemoFileMissing", data::ReasonId::CellMemoFileMissing, "(メモ ファイルなし・破損)"},
                      CellWorded{"NoMemoFile", data::ReasonId::CellNoMemoFile, "(メモ ファイルなし)"},
                      CellWorded{"MemoUnreadable", data::ReasonId::CellMemoUnreadable, "(メモを読み取れません)"},
                      CellWorded{"MemoTooLong", data::ReasonId::CellMemoTooLong, nullptr}),
    [](const ::testing::TestParamInfo<CellWorded>& info) { return std::string(info.param.name); });

} // namespace
} // namespace ui::test
