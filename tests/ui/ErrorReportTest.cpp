#include <algorithm>
#include <chrono>
#include <functional>
#include <stdexcept>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include "data/EDatabaseError.h"
#include "ui/ErrorReport.h"
#include "ui/TApplication.h"
#include "ui/TButton.h"

namespace {

using data::DataError;
using data::EDatabaseError;

struct Report {
    QString title;
    QString message;
};

// Collects reports instead of showing the box, for the life of the fixture.
class ErrorReportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_previous = ui::setErrorReporter([this](const QString& title, const QString& message) {
            reports.push_back({title, message});
        });
    }
    void TearDown() override { ui::setErrorReporter(m_previous); }

    std::vector<Report> reports;

private:
    ui::ErrorReporter m_previous;
};

std::exception_ptr databaseError(DataError code, std::vector<std::u16string> args)
{
    return std::make_exception_ptr(EDatabaseError(code, std::move(args), "english text"));
}

struct TextCase {
    const char* name;
    DataError code;
    std::vector<std::u16string> args;
    QString expected;
};

class DatabaseErrorTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(DatabaseErrorTextTest, IsWordedInJapaneseFromCodeAndArguments)
{
    const TextCase& c = GetParam();
    EXPECT_EQ(ui::exceptionMessage(databaseError(c.code, c.args)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, DatabaseErrorTextTest,
    ::testing::Values(
        TextCase{"TwoArguments", DataError::TableNotFound, {u"holdings.dbf", u"/data"},
                 QStringLiteral("テーブル「holdings.dbf」がフォルダ「/data」に見つかりません。")},
        TextCase{"NoArguments", DataError::RecordChanged, {},
                 QStringLiteral("このレコードは読み込まれた後に他のユーザーによって変更されています。")},
        TextCase{"FieldAndReason", DataError::ValueRefused, {u"PRICE", u"too wide"},
                 QStringLiteral("フィールド「PRICE」の値が正しくありません: too wide")},
        TextCase{"ReadFailed", DataError::ReadFailed, {u"Could not read t.dbf: Input/output error."},
                 QStringLiteral("テーブルを読み込むことができませんでした: Could not read t.dbf: Input/output error.")},
        // A refusal or read-only reason with an id is worded from the id, never in English.
        TextCase{"RefusedDate", DataError::ValueRefused,
                 {u"BOUGHT", u"The value for field BOUGHT was refused: \"2026-13-01\" is not a valid date.",
                  u"bad-date", u"2026-13-01"},
                 QStringLiteral("フィールド「BOUGHT」の値が正しくありません: "
                                "「2026-13-01」は正しい日付 (YYYY-MM-DD) ではありません。")},
        TextCase{"RefusedNumberWithThreeValues", DataError::ValueRefused,
                 {u"PRICE", u"english", u"number-too-wide", u"123456.00", u"8", u"2"},
                 QStringLiteral("フィールド「PRICE」の値が正しくありません: "
                                "「123456.00」は小数部 2 桁、全体 8 文字に収まりません。")},
        TextCase{"RefusedValueHoldingPlaceholders", DataError::ValueRefused,
                 {u"%2", u"english", u"not-a-number", u"%1%2"},
                 QStringLiteral("フィールド「%2」の値が正しくありません: 「%1%2」は数値ではありません。")},
        TextCase{"RefusedWithUnknownIdKeepsTheEngineText", DataError::ValueRefused,
                 {u"PRICE", u"too wide", u"some-new-rule", u"1"},
                 QStringLiteral("フィールド「PRICE」の値が正しくありません: too wide")},
        TextCase{"ReadOnlyReasonsOneByOne", DataError::ReadOnly,
                 {u"An incomplete transaction is marked. You do not have permission to write to h.dbf.",
                  u"incomplete-transaction", u"", u"", u"An incomplete transaction is marked.",
                  u"no-write-permission", u"h.dbf", u"", u"You do not have permission to write to h.dbf."},
                 QStringLiteral("データを変更できません: テーブルのヘッダーに未完了のトランザクションが"
                                "記録されています。「h.dbf」に書き込む権限がありません。")},
        TextCase{"ReadOnlyFileSystem", DataError::ReadOnly,
                 {u"english", u"read-only-file-system", u"h.dbf", u"", u"The file system that holds h.dbf is read-only."},
                 QStringLiteral("データを変更できません: 「h.dbf」があるファイル システムは読み取り専用です。")},
        TextCase{"ReadOnlyTwoValues", DataError::ReadOnly,
                 {u"english", u"record-count-beyond-file", u"5", u"3", u"english"},
                 QStringLiteral("データを変更できません: テーブルが破損しています: "
                                "ヘッダーのレコード数は 5 件ですが、ファイルには 3 件しかありません。")},
        TextCase{"ReadOnlyLayoutAndZeroWidthField", DataError::ReadOnly,
                 {u"english", u"record-layout", u"6", u"4", u"english", u"field-width-zero", u"A", u"", u"english"},
                 QStringLiteral("データを変更できません: テーブルの構造が合っていません: レコード長は 6 バイトですが、"
                                "削除フラグとフィールドの幅の合計は 4 バイトです。フィールド「A」の幅が 0 バイトです。")},
        TextCase{"ReadOnlyUnknownVersion", DataError::ReadOnly,
                 {u"english", u"unknown-version", u"FF", u"", u"english"},
                 QStringLiteral("データを変更できません: テーブルのバージョン バイト 0xFF は、"
                                "このプログラムが扱う dBASE III、IV、5 のどのバージョンでもありません。")},
        TextCase{"ReadOnlyAfterAWriteNotUndone", DataError::ReadOnly,
                 {u"english", u"write-not-undone", u"h.dbf", u"", u"english"},
                 QStringLiteral("データを変更できません: 「h.dbf」への書き込みに失敗し、書き込んだ内容を"
                                "元に戻せませんでした。テーブルを開き直すまで読み取り専用です。")},
        TextCase{"AppendRefusedOverATornTail", DataError::ReadOnly,
                 {u"english", u"torn-tail", u"3", u"", u"english"},
                 QStringLiteral("データを変更できません: テーブル ファイルには、ヘッダーのレコード数の後に、"
                                "レコードとして完全でない 3 バイトがあります。これを上書きしてしまうため、"
                                "レコードを追加できません。")},
        TextCase{"InsertRefusedPastTheRowLimit", DataError::ReadOnly,
                 {u"english", u"rows-past-limit", u"2147483653", u"2147483647", u"english"},
                 QStringLiteral("データを変更できません: このテーブルには 2147483653 件のレコードがあり、"
                                "このプログラムで表示できる 2147483647 行を超えています。2147483647 行目より"
                                "後のレコードは表示できず、2147483647 行を表示している間はレコードを追加できません。")},
        TextCase{"PostRefusedOnAStaleIndex", DataError::ReadOnly,
                 {u"english", u"index-stale", u"t.mdx", u"mdx-stale", u"english"},
                 QStringLiteral("データを変更できません: プロダクション インデックス「t.mdx」がテーブルの内容と一致しません。"
                                "何も書き込んでいません。dbfindex --rebuild で再作成してください。")},
        TextCase{"ReadOnlyIndexExpression", DataError::ReadOnly,
                 {u"english", u"index-expression", u"CODE", u"SOUNDEX(CODE)", u"english"},
                 QStringLiteral("データを変更できません: インデックス タグ「CODE」の式「SOUNDEX(CODE)」はこのプログラムでは"
                                "評価できないため、プロダクション インデックスを更新できません。")},
        TextCase{"ReadOnlyUnknownIdKeepsItsSentence", DataError::ReadOnly,
                 {u"Both.", u"memo-missing", u"h.dbt", u"", u"Missing.", u"some-new-reason", u"", u"", u"New."},
                 QStringLiteral("データを変更できません: メモ ファイル「h.dbt」が見つかりません。New.")},
        TextCase{"ReadOnlyWithoutIds", DataError::ReadOnly, {u"Read-only."},
                 QStringLiteral("データを変更できません: Read-only.")},
        // A placeholder inside an argument is text, never substituted again.
        TextCase{"PlaceholderInArgument", DataError::TableNotFound, {u"%2.dbf", u"D:\\x"},
                 QStringLiteral("テーブル「%2.dbf」がフォルダ「D:\\x」に見つかりません。")},
        // Missing arguments leave their places empty rather than failing.
        TextCase{"MissingArguments", DataError::FolderNotFound, {},
                 QStringLiteral("フォルダ「」が存在しないか、開くことができません。")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExceptionMessage, EveryCodeHasAJapaneseText)
{
    for (int code = 0; code <= static_cast<int>(DataError::ReadFailed); ++code) {
        const QString text =
            ui::exceptionMessage(databaseError(static_cast<DataError>(code), {u"a", u"b"}));
        const bool japanese = std::any_of(text.begin(), text.end(),
                                          [](QChar c) { return c.unicode() >= 0x3000; });
        EXPECT_TRUE(japanese) << "code " << code << ": " << text.toStdString();
    }
}

TEST(ExceptionMessage, OtherExceptionsShowTheirOwnText)
{
    EXPECT_EQ(ui::exceptionMessage(std::make_exception_ptr(std::runtime_error("Brüche"))),
              QStringLiteral("Brüche"));
    EXPECT_EQ(ui::exceptionMessage(std::make_exception_ptr(42)),
              QStringLiteral("不明なエラーが発生しました。"));
}

TEST(ExceptionMessage, UnknownCodeFallsBackToTheEnglishMessage)
{
    const auto error = databaseError(static_cast<DataError>(999), {});
    EXPECT_EQ(ui::exceptionMessage(error), QStringLiteral("english text"));
}

TEST(Translations, QtsOwnTextsAreJapaneseToo)
{
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("キャンセル"));
}

TEST(ApplicationTitle, IsTheExecutableNameWithoutExtension)
{
    EXPECT_EQ(ui::applicationTitle(), QStringLiteral("ui_form_tests"));
    EXPECT_EQ(ui::TApplication::instance()->Title(), QStringLiteral("ui_form_tests"));
}

// An object whose event handler fails, as a component's would.
class ThrowingObject : public QObject {
public:
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::User)
            throw std::runtime_error("handler failed");
        return QObject::event(event);
    }
};

TEST_F(ErrorReportTest, ExceptionFromAnEventHandlerIsReportedAndTheLoopCarriesOn)
{
    ThrowingObject object;
    bool later = false;
    QCoreApplication::postEvent(&object, new QEvent(QEvent::User));
    QTimer::singleShot(0, [] { throw std::logic_error("timer failed"); });
    QTimer::singleShot(0, [&] {
        later = true;
        QApplication::exit(7);
    });
    EXPECT_EQ(QApplication::exec(), 7);
    EXPECT_TRUE(later);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].message, QStringLiteral("handler failed"));
    EXPECT_EQ(reports[1].message, QStringLiteral("timer failed"));
    EXPECT_EQ(reports[0].title, QStringLiteral("ui_form_tests"));
}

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
    QTest::mouseClick(&button, Qt::LeftButton);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(sender, &button);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].message, QStringLiteral("コマンド テキストが設定されていません。"));
}

// Waits for a modal message box and hands it to onBox, which answers it. When none comes up
// within the deadline, whatever modal widget is up is closed, so that its loop ends and the
// test fails at once instead of hanging until ctest gives up.
class ModalBoxWatcher {
public:
    ModalBoxWatcher(std::function<void(QMessageBox&)> onBox, std::chrono::milliseconds deadline)
        : m_onBox(std::move(onBox)), m_deadline(deadline)
    {
        m_elapsed.start();
        QObject::connect(&m_timer, &QTimer::timeout, [this] { look(); });
        m_timer.start(10);
    }

    bool sawBox() const { return m_sawBox; }
    bool timedOut() const { return m_timedOut; }

private:
    void look()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            m_timer.stop();
            m_sawBox = true;
            m_onBox(*box);
            return;
        }
        if (m_elapsed.elapsed() < m_deadline.count())
            return;
        m_timer.stop();
        m_timedOut = true;
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else if (modal != nullptr)
            modal->close();
    }

    std::function<void(QMessageBox&)> m_onBox;
    std::chrono::milliseconds m_deadline;
    QElapsedTimer m_elapsed;
    QTimer m_timer;
    bool m_sawBox = false;
    bool m_timedOut = false;
};

TEST(ErrorBox, IsACriticalMessageBoxTitledWithTheApplicationTitle)
{
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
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

} // namespace
