/*
 * Runs a real grid, data source and query against a table file on disk, so tests drive it with key
 * presses and then compare three views: the cells, the query's state and the file itself. A test
 * calls open() first, because the query, source, grid and tester are null until then. Each of
 * those points at the one before it, which fixes the order of building and of teardown. Error
 * messages and delete questions collect in vectors for the test to check.
 */
#pragma once
// A shown grid bound to a query over a small table built in the test, with error reports
// and the delete question captured instead of shown.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include "DataFixture.h"
#include "data/TDataSource.h"
#include "dbase/Table.h"
#include "ui/ErrorReport.h"
#include "GridModel.h"
#include "ui/TDBGrid.h"

namespace ui::test {

using data::test::Bytes;
using data::test::TableBuilder;
using data::test::TempDir;

// Invented sample data: a small shop's stock.
inline TableBuilder stockTable()
{
    // The deleted record sits between live ones, so record numbers and rows differ: Saucer is the
    // fourth record written but row 2 of the grid.
    return TableBuilder()
        .field("ITEM", 'C', 12)
        .field("QTY", 'N', 5)
        .field("PRICE", 'N', 8, 2)
        .field("ARRIVED", 'D', 8)
        .field("ONSALE", 'L', 1)
        .record({"Teapot", "12", "19.50", "20260105", "T"})
        .record({"Kettle", "3", "42.00", "20251120", "F"})
        .deleted({"Old mug", "0", "1.00", "20200101", "F"})
        .record({"Saucer", "40", "2.25", "", ""});
}

class GridTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_previousReporter =
            ui::setErrorReporter([this](const QString&, const QString& message) { reports.push_back(message); });
    }

    void TearDown() override
    {
        // Dependents go first: the tester watches the grid's model, the grid uses the source and
        // the source uses the query. The reporter goes back last, so an error raised while these
        // close is still captured. A test may have reset some of them already; a second reset does
        // nothing.
        tester.reset();
        grid.reset();
        source.reset();
        query.reset();
        ui::setErrorReporter(m_previousReporter);
    }

    // Writes the table as stock.dbf and shows it in a grid.
    void open(const Bytes& bytes)
    {
        m_path = dir.write("stock.dbf", bytes);
        query = std::make_unique<data::TADOQuery>();
        data::test::pointQuery(*query, dir.path(), "stock");
        source = std::make_unique<data::TDataSource>();
        source->setDataSet(query.get());
        grid = std::make_unique<TDBGrid>();
        grid->resize(600, 300);
        grid->setDataSource(source.get());
        // The answer is read when the question comes, so a test can change it after open().
        grid->setConfirmFunction([this](QWidget*, const QString& question) {
            questions.push_back(question);
            return answer;
        });
        // Attached while the query is still closed, so the tester also checks the model's change
        // from empty to filled. A broken model rule aborts the run.
        tester = std::make_unique<QAbstractItemModelTester>(grid->model(),
                                                            QAbstractItemModelTester::FailureReportingMode::Fatal);
        if (beforeOpen)
            beforeOpen();
        query->Open();
        grid->show();
        grid->activateWindow();
        // Keyboard focus needs an active window; without one, focusWidget() returns null.
        EXPECT_TRUE(QTest::qWaitForWindowActive(grid.get()));
        grid->setFocus();
        QApplication::processEvents();
    }
    void open() { open(stockTable().bytes()); }

    // Rows count from the top of the grid's window, not of the table: in a scrolled long table,
    // row 0 is dataset row top().
    QString cell(int row, int column) const { return grid->model()->index(row, column).data().toString(); }
    QModelIndex current() const { return grid->currentIndex(); }
    void goTo(int row, int column) { grid->setCurrentIndex(grid->model()->index(row, column)); }
    void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QTest::keyClick(focused(), k, mods);
        QApplication::processEvents();
    }
    // One key at a time, each to whatever has the focus then: the first key opens the editor.
    void type(const QString& text)
    {
        for (QChar c : text) {
            // Only Latin-1 text works here: toLatin1() turns other characters into 0.
            QTest::keyClick(focused(), c.toLatin1());
            QApplication::processEvents();
        }
    }
    QWidget* focused() const
    {
        QWidget* w = QApplication::focusWidget();
        return w != nullptr ? w : grid.get();
    }
    QWidget* openEditor() const
    {
        // A closed editor can linger hidden until Qt deletes it, so hidden ones are passed over.
        for (QWidget* w : grid->viewport()->findChildren<QWidget*>())
            if (!w->isHidden() && (qobject_cast<QLineEdit*>(w) || qobject_cast<QPlainTextEdit*>(w)))
                return w;
        return nullptr;
    }
    QString editorText() const
    {
        QWidget* w = openEditor();
        if (auto* line = qobject_cast<QLineEdit*>(w))
            return line->text();
        if (auto* memo = qobject_cast<QPlainTextEdit*>(w))
            return memo->toPlainText();
        // No editor and an empty editor both give an empty string; openEditor() tells them apart.
        return {};
    }
    int indicator(int row) const { return grid->model()->headerData(row, Qt::Vertical, Qt::UserRole + 1).toInt(); }

    // The live records as the file holds them, read afresh by the engine.
    std::vector<std::vector<std::string>> fileRows() const
    {
        std::vector<std::vector<std::string>> rows;
        auto table = dbase::Table::open(m_path, {std::nullopt, true});
        if (!table) {
            ADD_FAILURE() << table.error().message;
            return rows;
        }
        for (std::uint32_t i = 0; i < (*table)->liveCount(); ++i) {
            // The loop counts live records and physicalOf() turns each count into a record's place
            // in the file, stepping over deleted ones.
            auto bytes = (*table)->readRecord((*table)->physicalOf(i));
            std::vector<std::string> row;
            for (std::size_t f = 0; f < (*table)->fields().size(); ++f)
                row.push_back((*table)->decode(*bytes, f).text);
            rows.push_back(row);
        }
        return rows;
    }
    const std::filesystem::path& path() const { return m_path; }

    // Declared first and so destroyed last, after all that uses files in it.
    TempDir dir;
    std::unique_ptr<data::TADOQuery> query;
    std::unique_ptr<data::TDataSource> source;
    std::unique_ptr<TDBGrid> grid;
    std::unique_ptr<QAbstractItemModelTester> tester;
    std::vector<QString> reports;
    std::vector<QString> questions;
    bool answer = true;
    std::function<void()> beforeOpen; // run once the grid is bound, just before the query opens

private:
    std::filesystem::path m_path;
    ErrorReporter m_previousReporter;
};

} // namespace ui::test
