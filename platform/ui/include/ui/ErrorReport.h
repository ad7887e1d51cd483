#pragma once
// The application-wide error report: every entry from Qt into program or component code goes
// through guarded(), so an exception ends the handler, is shown once in the error box, and
// never crosses Qt's event loop.
#include <exception>
#include <functional>
#include <utility>

#include <QString>

namespace ui {

// Shows the error box for an exception (message box with the error icon, titled with the
// application's title). Never throws.
void showException(std::exception_ptr error) noexcept;

// The text the error box shows for an exception: a data-access error worded from its code
// and arguments in the program's language, any other exception's what().
QString exceptionMessage(std::exception_ptr error);

// The application's title: the executable's file name without its extension.
QString applicationTitle();

// Replaces the error box, so tests can see reports without a modal loop; an empty function
// restores the box. Returns the previous reporter.
using ErrorReporter = std::function<void(const QString& title, const QString& message)>;
ErrorReporter setErrorReporter(ErrorReporter reporter);

// Runs handler; an exception it throws is passed to onError, which must not throw. True
// when the handler did not throw.
template <class F, class OnError> bool guardedWith(F&& handler, OnError&& onError) noexcept
{
    try {
        std::forward<F>(handler)();
        return true;
    } catch (...) {
        std::forward<OnError>(onError)(std::current_exception());
        return false;
    }
}

template <class F> bool guarded(F&& handler) noexcept { return guardedWith(std::forward<F>(handler), showException); }

} // namespace ui
