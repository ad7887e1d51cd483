#pragma once
// The application-wide error report: every entry from Qt into program or component code goes
// through guarded(), so an exception ends the handler, is shown once in the error box, and
// never crosses Qt's event loop.
#include <exception>
#include <utility>

namespace ui {

// Shows the error box for an exception (message box with the error icon, titled with the
// application's title). Never throws.
void showException(std::exception_ptr error) noexcept;

template <class F>
bool guarded(F&& handler) noexcept
{
    try {
        std::forward<F>(handler)();
        return true;
    } catch (...) {
        showException(std::current_exception());
        return false;
    }
}

} // namespace ui
