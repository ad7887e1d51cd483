#pragma once
// The system's own dialogs (Windows only), as a test sees them from outside: a visible
// top-level window of the system's dialog class in a given process, its title and its text,
// read with the wide-character calls.
#include <windows.h>

#include <optional>
#include <string>

namespace hv::test {

struct SystemDialog {
    HWND window = nullptr;
    std::wstring title;
    std::wstring text;      // the message text of a message box
    bool errorIcon = false; // shows the system's error icon (readable from its own process only)
};

inline std::wstring windowText(HWND window)
{
    std::wstring text(std::size_t(::GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(std::size_t(::GetWindowTextW(window, text.data(), int(text.size()))));
    return text;
}

struct DialogSearch {
    DWORD process;
    HWND found;
};

inline BOOL CALLBACK matchSystemDialog(HWND window, LPARAM context)
{
    auto& search = *reinterpret_cast<DialogSearch*>(context);
    wchar_t className[16] = {};
    ::GetClassNameW(window, className, 16);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    if (std::wstring(className) != L"#32770" || !::IsWindowVisible(window) ||
        (search.process != 0 && owner != search.process))
        return TRUE;
    search.found = window;
    return FALSE;
}

// The first visible dialog of process `process` (0: any process).
inline std::optional<SystemDialog> findSystemDialog(DWORD process)
{
    DialogSearch search{process, nullptr};
    ::EnumWindows(matchSystemDialog, reinterpret_cast<LPARAM>(&search));
    if (search.found == nullptr)
        return std::nullopt;

    SystemDialog dialog;
    dialog.window = search.found;
    dialog.title = windowText(search.found);
    // A message box keeps its text in the static control numbered 0xFFFF.
    if (HWND text = ::GetDlgItem(search.found, 0xFFFF))
        dialog.text = windowText(text);
    const HICON error = ::LoadIconW(nullptr, IDI_ERROR);
    for (HWND child = ::GetWindow(search.found, GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT)) {
        if ((::GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON &&
            reinterpret_cast<HICON>(::SendMessageW(child, STM_GETICON, 0, 0)) == error)
            dialog.errorIcon = true;
    }
    return dialog;
}

// Answers a dialog as its OK button would.
inline void pressOk(const SystemDialog& dialog)
{
    ::PostMessageW(dialog.window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
}

} // namespace hv::test
