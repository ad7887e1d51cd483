/*
 * Checks how an exception becomes the text, title and box the user sees. Table-driven cases build
 * an EDatabaseError from a code, values and reasons and compare ui::exceptionMessage with the
 * exact Japanese sentence; other tests cover foreign exceptions and an unknown code. The
 * ErrorReportTest fixture replaces the installed error reporter with one that collects, so
 * failures thrown in the event loop or a click handler can be counted without a box. The ErrorBox
 * tests let ui::showException open a real modal box instead. That call blocks, so a timer started
 * beforehand has to find the box, copy what it shows and answer it.
 */
#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QTextLayout>
#include <QTimer>
#include <QWidget>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include "data/EDatabaseError.h"
#include "ui/ErrorReport.h"
#include "ui/TApplication.h"
#include "ui/TButton.h"

#ifdef _WIN32
#include "SystemDialog.h"
#endif

namespace {

using data::DataError;
using data::EDatabaseError;

// One call of the reporter. Calls are kept in the order they arrive, which the event loop test
// relies on when it indexes them.
struct Report {
    QString title;
    QString message;
};

// Collects reports instead of showing the box, for the life of the fixture.
class ErrorReportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The lambda captures the fixture, so it must not stay installed longer than the fixture
        // lives. setErrorReporter hands back the reporter it replaces, which is kept for TearDown.
        m_previous = ui::setErrorReporter([this](const QString& title, const QString& message) {
            reports.push_back({title, message});
        });
    }
    // GoogleTest also runs this after a fatal assertion in the test body, so a failing test does
    // not leave a reporter behind that points at a destroyed fixture.
    void TearDown() override { ui::setErrorReporter(m_previous); }

    std::vector<Report> reports;

private:
    ui::ErrorReporter m_previous;
};

using data::ReasonId;

// A data::Reason without its English sentence, so that a case lists only an id and its details;
// databaseError adds the sentence.
struct Why {
    ReasonId id;
    std::vector<std::u16string> details;
};

// Gives ui::exceptionMessage what a catch site would get from std::current_exception. The two
// English texts are markers: if either reached the result, the comparison with the Japanese
// sentence would fail.
std::exception_ptr databaseError(DataError code, std::vector<std::u16string> values, std::vector<Why> why = {})
{
    std::vector<data::Reason> reasons;
    // The list was taken by value, so its details can be moved out without emptying the test case
    // that the caller still holds.
    for (auto& w : why)
        reasons.push_back({w.id, std::move(w.details), u"english sentence"});
    return std::make_exception_ptr(EDatabaseError(code, std::move(values), "english text", std::move(reasons)));
}

// One row of the table. The name becomes part of the test's name, so it must be unique and made of
// letters and digits; expected is the whole message, compared to the last character, line breaks
// included.
struct TextCase {
    const char* name;
    DataError code;
    std::vector<std::u16string> values;
    std::vector<Why> reasons;
    QString expected;
};

class DatabaseErrorTextTest : public ::testing::TestWithParam<TextCase> { };

// The exact comparison also pins how several reasons are joined: ReadOnlyReasonsOneByOne expects
// the code's opening once, then the sentence of each reason in list order with nothing between
// them.
TEST_P(DatabaseErrorTextTest, IsWordedInJapaneseFromCodeValuesAndReasons)
{
    const TextCase& c = GetParam();
    EXPECT_EQ(ui::exceptionMessage(databaseError(c.code, c.values, c.reasons)), c.expected);
}

// Details fill numbered places, not places in order of appearance. NumberTooWide gets 123456.00, 8
// and 2, yet its sentence shows the 2 before the 8, and RowsPastLimit uses its second detail three
// times. A detail may also select wording instead of being shown: mdx-header-short appears as a
// Japanese phrase, and mdx-stale does not appear at all.
INSTANTIATE_TEST_SUITE_P(
    Codes, DatabaseErrorTextTest,
    ::testing::Values(
        TextCase{"TwoValues",
                 DataError::TableNotFound,
                 {u"holdings.dbf", u"/data"},
                 {},
                 QStringLiteral("テーブル「holdings.dbf」がフォルダー「/data」に見つかりません。")},
        TextCase{"NoValues",
                 DataError::RecordChanged,
                 {},
                 {{ReasonId::RecordChanged, {}}},
                 QStringLiteral("このレコードは読み込まれた後に他のユーザーによって変更されています。")},
        TextCase{
            "ReadFailed",
            DataError::ReadFailed,
            {},
            {{ReasonId::OsIoError, {u"t.dbf"}}},
            QStringLiteral(
                "テーブルを読み込むことができませんでした: 「t.dbf」がある装置で読み書きのエラーが発生しました。")},
        // A refusal or read-only reason is worded from its id, never in English.
        TextCase{"RefusedDate",
                 DataError::ValueRefused,
                 {u"BOUGHT"},
                 {{ReasonId::BadDate, {u"2026-13-01"}}},
                 QStringLiteral(
                     "フィールド「BOUGHT」の値が正しくありません: "
                     "「2026-13-01」は正しい日付ではありません。年/月/日 (2024/01/31 など) の形で入力してください。")},
        TextCase{"RefusedNumberWithThreeValues",
                 DataError::ValueRefused,
                 {u"PRICE"},
                 {{ReasonId::NumberTooWide, {u"123456.00", u"8", u"2"}}},
                 QStringLiteral("フィールド「PRICE」の値が正しくありません: "
                                "「123456.00」は小数部 2 桁、全体 8 文字に収まりません。")},
        TextCase{"RefusedValueHoldingPlaceholders",
                 DataError::ValueRefused,
                 {u"%2"},
                 {{ReasonId::NotANumber, {u"%1%2"}}},
                 QStringLiteral("フィールド「%2」の値が正しくありません: 「%1%2」は数値ではありません。")},
        TextCase{"ReadOnlyReasonsOneByOne",
                 DataError::ReadOnly,
                 {},
                 {{ReasonId::IncompleteTransaction, {}}, {ReasonId::NoWritePermission, {u"h.dbf"}}},
                 QStringLiteral("データを変更できません: テーブルのヘッダーに未完了のトランザクションが"
                                "記録されています。「h.dbf」に書き込む権限がありません。")},
        TextCase{"ReadOnlyFileSystem",
                 DataError::ReadOnly,
                 {},
                 {{ReasonId::ReadOnlyFileSystem, {u"h.dbf"}}},
                 QStringLiteral("データを変更できません: 「h.dbf」があるファイル システムは読み取り専用です。")},
        TextCase{"ReadOnlyTwoValues",
                 DataError::ReadOnly,
                 {},
                 {{ReasonId::RecordCountBeyondFile, {u"5", u"3", u"4"}}},
                 QStringLiteral("データを変更できません: テーブルが破損しています: "
                                "ヘッダーのレコード数は 5 件ですが、ファイルには 3 件しかありません (バイト 4)。")},
        TextCase{
            "ReadOnlyLayoutAndZeroWidthField",
            DataError::ReadOnly,
            {},
            {{ReasonId::RecordLayout, {u"6", u"4"}}, {ReasonId::FieldWidthZero, {u"A"}}},
            QStringLiteral("データを変更できません: テーブルの構造に矛盾があります: レコード長は 6 バイトですが、"
                           "削除フラグとフィールドの幅の合計は 4 バイトです。フィールド「A」の幅が 0 バイトです。")},
        TextCase{"ReadOnlyUnknownVersion",
                 DataError::ReadOnly,
                 {},
                 {{ReasonId::UnknownVersion, {u"FF"}}},
                 QStringLiteral("データを変更できません: テーブルのバージョン バイト 0xFF は、"
                                "このプログラムが扱う dBASE III、IV、5 のどのバージョンでもありません。")},
        TextCase{"ReadOnlyAfterAWriteNotUndone",
                 DataError::ReadOnly,
                 {},
                 {{ReasonId::WriteNotUndone, {u"h.dbf"}}},
                 QStringLiteral("データを変更できません: 「h.dbf」への書き込みに失敗し、書き込んだ内容を"
                                "元に戻せませんでした。テーブルを開き直すまで読み取り専用です。")},
        TextCase{"AppendRefusedOverATornTail",
                 DataError::ReadOnly,
                 {},
                 {{ReasonId::TornTail, {u"3"}}},
                 QStringLiteral("データを変更できません: テーブル ファイルには、ヘッダーのレコード数の後に、"
                                "レコードとして完全でない 3 バイトがあります。これを上書きしてしまうため、"
                                "レコードを追加できません。")},
        TextCase{"InsertRefusedPastTheRowLimit",
                 DataError::ReadOnly,
                 {},
                 {{ReasonId::RowsPastLimit, {u"2147483653", u"2147483647"}}},
                 QStringLiteral("データを変更できません: このテーブルには 2147483653 件のレコードがあり、"
                                "このプログラムで表示できる 2147483647 行を超えています。2147483647 行目より"
                                "後のレコードは表示できず、2147483647 行を表示している間はレコードを追加できません。")},
        TextCase{"PostRefusedOnAStaleIndex",
                 DataError::ReadOnly,
                 {},
                 {{ReasonId::IndexStale, {u"t.mdx", u"mdx-stale"}}},
                 QStringLiteral(
                     "データを変更できません: プロダクション インデックス「t.mdx」がテーブルの内容と一致しません。"
                     "何も書き込んでいません。\ndbfindex --rebuild で再作成してください。")},
        TextCase{
            "ReadOnlyIndexExpression",
            DataError::ReadOnly,
            {},
            {{ReasonId::IndexExpression, {u"CODE", u"SOUNDEX(CODE)"}}},
            QStringLiteral("データを変更できません: インデックス タグ「CODE」の式「SOUNDEX(CODE)」はこのプログラムでは"
                           "評価できないため、プロダクション インデックスを更新できません。")},
        // A damaged index names the rule it breaks in words of its own.
        TextCase{"ReadOnlyIndexDamaged",
                 DataError::ReadOnly,
                 {},
                 {{ReasonId::IndexDamaged, {u"t.mdx", u"mdx-header-short"}}},
                 QStringLiteral(
                     "データを変更できません: インデックス「t.mdx」が破損しています: ヘッダーより短いファイルです。"
                     "このインデックスのタグを最新の状態に保てません。\ndbfindex --rebuild で再作成してください。")},
        // The engine's English never reaches the box: a damaged header in Japanese.
        TextCase{"TableRefusedForADamagedHeader",
                 DataError::TableRefused,
                 {u"/data/holdings.dbf"},
                 {{ReasonId::HeaderLength, {u"holdings.dbf", u"1650", u"650", u"8"}}},
                 QStringLiteral("テーブル ファイル「/data/holdings.dbf」を開くことができません: "
                                "ファイル「holdings.dbf」が破損しています: ヘッダー長 1650 がファイルの大きさ "
                                "(650 バイト) を超えています (バイト 8)。")},
        TextCase{
            "WriteFailedOnAFullDisk",
            DataError::WriteFailed,
            {},
            {{ReasonId::OsDiskFull, {u"holdings.dbt"}}},
            QStringLiteral("テーブルに書き込むことができませんでした: 「holdings.dbt」があるディスクがいっぱいです。")},
        TextCase{"ReadOnlyWithoutAReason",
                 DataError::ReadOnly,
                 {},
                 {{ReasonId::None, {}}},
                 QStringLiteral("データを変更できません: 理由は示されていません。")},
        // A placeholder inside a value is text, never substituted again.
        TextCase{"PlaceholderInValue",
                 DataError::TableNotFound,
                 {u"%2.dbf", u"D:\\x"},
                 {},
                 QStringLiteral("テーブル「%2.dbf」がフォルダー「D:\\x」に見つかりません。")},
        // Missing values leave their places empty rather than failing.
        TextCase{"MissingValues",
                 DataError::FolderNotFound,
                 {},
                 {},
                 QStringLiteral("フォルダー「」が存在しないか、開くことができません。")}),
    [](const auto& info) { return std::string(info.param.name); });

// Walks the codes by number, so ReadFailed has to stay the highest one: a code numbered above it
// is outside this check until the loop's bound is moved.
TEST(ExceptionMessage, EveryCodeHasAJapaneseText)
{
    for (int code = 0; code <= static_cast<int>(DataError::ReadFailed); ++code) {
        const QString text = ui::exceptionMessage(databaseError(static_cast<DataError>(code), {u"a", u"b"}));
        // Kana, the common ideographs and the corner brackets all lie at or above U+3000, while
        // the English fallback lies wholly below it. A code that fell back to English would
        // therefore fail. One such character is enough, so this shows that a Japanese wording
        // exists, not that it is right.
        const bool japanese = std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x3000; });
        // The loop carries on after a failure, so the message has to say which code it was.
        EXPECT_TRUE(japanese) << "code " << code << ": " << text.toStdString();
    }
}

TEST(ExceptionMessage, OtherExceptionsShowTheirOwnText)
{
    // The umlaut checks the decoding: what() holds UTF-8 bytes, and reading them as Latin-1 would
    // turn the one letter into two.
    EXPECT_EQ(ui::exceptionMessage(std::make_exception_ptr(std::runtime_error("Brüche"))), QStringLiteral("Brüche"));
    // An int has no what() to show, so a fixed sentence stands in for it.
    EXPECT_EQ(ui::exceptionMessage(std::make_exception_ptr(42)), QStringLiteral("不明なエラーが発生しました。"));
}

TEST(ExceptionMessage, UnknownCodeFallsBackToTheEnglishMessage)
{
    // No enumerator is worded for 999, so the only text left is the one the exception itself
    // carries.
    const auto error = databaseError(static_cast<DataError>(999), {});
    EXPECT_EQ(ui::exceptionMessage(error), QStringLiteral("english text"));
}

TEST(Translations, QtsOwnTextsAreJapaneseToo)
{
    // translate() returns the source text when no installed translator knows it, so a translation
    // that was not loaded shows up here as plain "Cancel".
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("キャンセル"));
}

TEST(ApplicationTitle, IsTheExecutableNameWithoutExtension)
{
    // The expected title is the name of this test program. Renaming the executable breaks this
    // test and the title checks further down.
    EXPECT_EQ(ui::applicationTitle(), QStringLiteral("ui_form_tests"));
    EXPECT_EQ(ui::TApplication::instance()->Title(), QStringLiteral("ui_form_tests"));
}

// An object whose event handler fails, as a component's would.
class ThrowingObject : public QObject {
public:
    bool event(QEvent* event) override
    {
        // Only the event the test posts fails; the others keep QObject's normal handling.
        if (event->type() == QEvent::User)
            throw std::runtime_error("handler failed");
        return QObject::event(event);
    }
};

// Nothing runs until exec() starts. Then the posted event throws, the first timer throws, and the
// second timer can only run if the loop survived both.
TEST_F(ErrorReportTest, ExceptionFromAnEventHandlerIsReportedAndTheLoopCarriesOn)
{
    ThrowingObject object;
    bool later = false;
    // The event queue takes ownership of the event and deletes it after delivery, so it must be on
    // the heap and is not deleted here.
    QCoreApplication::postEvent(&object, new QEvent(QEvent::User));
    QTimer::singleShot(0, [] { throw std::logic_error("timer failed"); });
    QTimer::singleShot(0, [&] {
        later = true;
        // An unusual exit code shows that the loop was ended by this timer and not by one of the
        // failures before it.
        QApplication::exit(7);
    });
    EXPECT_EQ(QApplication::exec(), 7);
    EXPECT_TRUE(later);
    // Fatal, because the lines below index both entries.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].message, QStringLiteral("handler failed"));
    EXPECT_EQ(reports[1].message, QStringLiteral("timer failed"));
    EXPECT_EQ(reports[0].title, QStringLiteral("ui_form_tests"));
}

// The first click throws and the second does not, so two clicks with one report show both that the
// exception was caught and that the button still works afterwards.
TEST_F(ErrorReportTest, ButtonClickRunsOnClickThroughTheGuard)
{
    ui::TButton button;
    int clicks = 0;
    QObject* sender = nullptr;
    button.OnClick = [&](QObject* s) {
        sender = s;
        if (++clicks == 1)
            throw EDatabaseError(DataError::NoCommand, {}, "no command");
    };
    button.resize(75, 25);
    button.show();
    // The click is delivered synchronously, so an exception that got past the button would surface
    // here and fail the test.
    QTest::mouseClick(&button, Qt::LeftButton);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(sender, &button);
    ASSERT_EQ(reports.size(), 1u);
    // The box text comes from the code NoCommand, not from the English message thrown with it.
    EXPECT_EQ(reports[0].message, QStringLiteral("コマンド テキストが設定されていません。"));
}

// Waits for a modal message box and hands it to onBox, which answers it. When none comes up
// within the deadline, whatever modal widget is up is closed, so that its loop ends and the
// test fails at once instead of hanging until ctest gives up.
class ModalBoxWatcher {
public:
    // Polling starts in the constructor, so the watcher has to be built before the call that opens
    // the box. That call blocks, and the ticks reach look() from inside the box's own event loop.
    ModalBoxWatcher(std::function<void(QMessageBox&)> onBox, std::chrono::milliseconds deadline)
        : m_onBox(std::move(onBox))
        , m_deadline(deadline)
    {
        m_elapsed.start();
        // The lambda holds a bare pointer to the watcher. That is sound because the timer is a
        // member and stops firing when the watcher is destroyed.
        QObject::connect(&m_timer, &QTimer::timeout, [this] { look(); });
        m_timer.start(10);
    }

    bool sawBox() const { return m_sawBox; }
    bool timedOut() const { return m_timedOut; }

private:
    void look()
    {
        // Null while no modal widget is up. qobject_cast passes null through, so such a tick
        // simply falls to the deadline check.
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            // Stopped before the callback, so that a box is handed over once even if answering it
            // lets further events run.
            m_timer.stop();
            m_sawBox = true;
            m_onBox(*box);
            return;
        }
        // The time counts from the watcher's construction, not from the moment a widget appears.
        if (m_elapsed.elapsed() < m_deadline.count())
            return;
        m_timer.stop();
        m_timedOut = true;
        // reject() ends a dialog's exec() loop; any other modal widget can only be closed. With
        // nothing modal up there is no loop to end, and only the flag is set.
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else if (modal != nullptr)
            modal->close();
    }

    std::function<void(QMessageBox&)> m_onBox;
    std::chrono::milliseconds m_deadline;
    QElapsedTimer m_elapsed;
    QTimer m_timer;
    // At most one of the two flags becomes true, since either path stops the timer. If both are
    // still false after the call under test, it returned before a box was seen and before the
    // deadline.
    bool m_sawBox = false;
    bool m_timedOut = false;
};

#ifdef _WIN32
// On Windows the report is the system's own message box, seen here as any program sees it.
TEST(ErrorBox, IsTheSystemsMessageBoxWithTheErrorIconTitledWithTheApplicationTitle)
{
    // Stays empty if no dialog is found in time, which the assertion after the call reports.
    std::optional<hv::test::SystemDialog> seen;
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer timer;
    // The system box runs its own message loop on this thread, and that loop still dispatches Qt's
    // timers, so the poll works while showException is blocked.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (auto dialog = hv::test::findSystemDialog(::GetCurrentProcessId())) {
            timer.stop();
            // Copied before OK is pressed, because the dialog is gone by the time its fields are
            // compared.
            seen = dialog;
            hv::test::pressOk(*dialog);
        } else if (elapsed.elapsed() > 10000) {
            timer.stop();
        }
    });
    timer.start(10);
    ui::showException(std::make_exception_ptr(std::runtime_error("disk on fire")));
    ASSERT_TRUE(seen) << "no system message box came up";
    EXPECT_EQ(seen->title, L"ui_form_tests");
    EXPECT_EQ(seen->text, L"disk on fire");
    EXPECT_TRUE(seen->errorIcon);
}
#else
TEST(ErrorBox, IsACriticalMessageBoxTitledWithTheApplicationTitle)
{
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // The box no longer exists once showException returns, so the callback copies what the
    // assertions need and then accepts the box to let the call return.
    ModalBoxWatcher watcher(
        [&](QMessageBox& box) {
            title = box.windowTitle();
            text = box.text();
            icon = box.icon();
            box.accept();
        },
        std::chrono::seconds(10));
    ui::showException(std::make_exception_ptr(std::runtime_error("disk on fire")));
    ASSERT_TRUE(watcher.sawBox()) << (watcher.timedOut() ? "no message box came up in time"
                                                         : "it returned without a modal box");
    EXPECT_EQ(title, QStringLiteral("ui_form_tests"));
    EXPECT_EQ(text, QStringLiteral("disk on fire"));
    EXPECT_EQ(icon, QMessageBox::Critical);
}

// The command a stale index's refusal names starts a line of its own, so the box never breaks
// it in two, however wide it is and wherever the sentence before it wraps.
TEST(ErrorBox, KeepsTheRebuildCommandOnOneLine)
{
    QString text;
    QFont font;
    int width = 0;
    ModalBoxWatcher watcher(
        [&](QMessageBox& box) {
            // This is the object name Qt gives the label that holds a message box's text. If it
            // were not found, text would stay empty and the check for the command below would
            // fail.
            if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
                text = label->text();
                font = label->font();
                width = label->contentsRect().width();
            }
            box.accept();
        },
        std::chrono::seconds(10));
    ui::showException(std::make_exception_ptr(EDatabaseError(
        DataError::ReadOnly, {}, "stale", {{data::ReasonId::IndexStale, {u"holdings.mdx", u"mdx-stale"}, u"stale"}})));
    ASSERT_TRUE(watcher.sawBox());
    const QString command = QStringLiteral("dbfindex --rebuild");
    ASSERT_TRUE(text.contains(command)) << text.toStdString();
    // Measures from the command to the end of the text, so the narrowest width tried is one at
    // which the whole last line fits. A narrower line would have to be broken whatever the text
    // said.
    const int narrowest = QFontMetrics(font).horizontalAdvance(text.mid(text.indexOf(command)));
    QString laidOut = text;
    laidOut.replace(u'\n', QChar::LineSeparator); // as the box's label lays out a line break
    // Goes up to twice the width the label really had. The small step makes the sentence before
    // the command wrap in many different places, which is what would split the command if it did
    // not start its own line.
    for (int lineWidth = narrowest; lineWidth <= std::max(width, narrowest) * 2; lineWidth += 7) {
        QTextLayout layout(laidOut, font);
        QTextOption wrapping;
        // Word wrap may break at a space, and the command contains one.
        wrapping.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(wrapping);
        layout.beginLayout();
        bool whole = false;
        // createLine() returns an invalid line once the text is used up. Each line needs its width
        // before the next is created, because the width decides where the next one starts.
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(lineWidth);
            // The replacement above swapped one character for one, so the positions of the line
            // index laidOut directly. The command is whole if a single line contains all of it.
            whole = whole || laidOut.mid(line.textStart(), line.textLength()).contains(command);
        }
        layout.endLayout();
        EXPECT_TRUE(whole) << "split at a width of " << lineWidth;
    }
}
#endif

} // namespace
