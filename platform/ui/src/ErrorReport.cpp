/*
 * Turns a caught exception into a message and shows it through an installed reporter or, failing
 * that, a modal box. showException is the entry point for handlers that must not throw; the
 * reporter is one process-wide value shared with setErrorReporter.
 */
#include "ui/ErrorReport.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QWidget>

#include "data/EDatabaseError.h"
#include "DatabaseErrorText.h"

namespace ui {

namespace {

ErrorReporter& reporter()
{
    // Built on first use, so a reporter can be set during static initialisation.
    static ErrorReporter current;
    return current;
}

} // namespace

QString applicationTitle()
{
    if (QCoreApplication::instance() == nullptr)
        return {};
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

// The pointer must not be null: rethrowing a null one is undefined. std::bad_alloc has to come
// before std::exception, its base.
QString exceptionMessage(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const data::EDatabaseError& e) {
        return databaseErrorText(e);
    } catch (const std::bad_alloc&) {
        return QCoreApplication::translate("ui::ErrorReport", "Out of memory.");
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QCoreApplication::translate("ui::ErrorReport", "An unknown error occurred.");
    }
}

ErrorReporter setErrorReporter(ErrorReporter next)
{
    // Returns the previous reporter so that the caller can restore it.
    return std::exchange(reporter(), std::move(next));
}

void showException(std::exception_ptr error) noexcept
{
    try {
        const QString title = applicationTitle();
        const QString message = exceptionMessage(error);
        if (reporter()) {
            reporter()(title, message);
            return;
        }
        // Without an application object no widget can be created, so the error is dropped.
        if (QCoreApplication::instance() == nullptr)
            return;
        QMessageBox box(QMessageBox::Critical, title, message, QMessageBox::Ok,
                        QApplication::activeWindow());
        box.exec();
    } catch (...) {
        // A report that itself fails must not take the event loop down with it.
    }
}

} // namespace ui
