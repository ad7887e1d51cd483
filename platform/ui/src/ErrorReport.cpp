#include "ui/ErrorReport.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QWidget>

#include "data/EDatabaseError.h"
#include "DatabaseErrorText.h"
#include "ui/UserInteraction.h"

namespace ui {

namespace {

ErrorReporter& reporter()
{
    // Built on first use, so a reporter can be set during static initialisation.
    static ErrorReporter current;
    return current;
}

// The box itself: on Windows the system's own message box, as the platform's error report
// shows it; elsewhere Qt's.
void showErrorBox(const QString& title, const QString& message)
{
    QWidget* owner = QApplication::activeWindow();
#ifdef _WIN32
    // A window of Qt's offscreen platform (the tests') has an id that is no window handle.
    HWND window = owner != nullptr ? reinterpret_cast<HWND>(owner->winId()) : nullptr;
    if (window != nullptr && !::IsWindow(window))
        window = nullptr;
    if (::MessageBoxW(window, reinterpret_cast<const wchar_t*>(message.utf16()),
                      reinterpret_cast<const wchar_t*>(title.utf16()), MB_OK | MB_ICONERROR) != 0)
        return;
        // The system could not show its box (no desktop to show it on): Qt's says it instead.
#endif
    QMessageBox box(QMessageBox::Critical, title, message, QMessageBox::Ok, owner);
    box.exec();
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

ErrorReporter setErrorReporter(ErrorReporter next) { return std::exchange(reporter(), std::move(next)); }

void showException(std::exception_ptr error) noexcept
{
    if (!userInteractionAllowed())
        return; // the session is ending and nobody may be shown anything
    try {
        const QString title = applicationTitle();
        const QString message = exceptionMessage(error);
        if (reporter()) {
            reporter()(title, message);
            return;
        }
        if (QCoreApplication::instance() == nullptr)
            return;
        showErrorBox(title, message);
    } catch (...) {
        // A report that itself fails must not take the event loop down with it.
    }
}

} // namespace ui
