// Looks at another program's windows through the system, as the window test needs them:
//   window_probe window TITLE [SECONDS]  waits for a visible top-level window of that title
//                                         and prints "client W H", "origin X Y" (the client
//                                         area's top-left on the screen), "frame L T R B" and
//                                         "dpi N", one per line
//   window_probe dialog [SECONDS]        waits for a system dialog (a message box) and prints
//                                         its title and its text, one per line, in UTF-8
//   window_probe ok                      answers the dialog that is up as its OK button would
//   window_probe alive TITLE             exits 0 when that window answers within 5 s
// Exits 1 when what it waits for does not come.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "SystemDialog.h"

namespace {

std::string utf8(const std::wstring& text)
{
    std::string out(
        std::size_t(::WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr)),
        '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), int(out.size()), nullptr, nullptr);
    return out;
}

std::wstring wide(const char* utf8Text)
{
    std::wstring out(std::size_t(::MultiByteToWideChar(CP_UTF8, 0, utf8Text, -1, nullptr, 0)), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8Text, -1, out.data(), int(out.size()));
    out.resize(out.size() - 1);
    return out;
}

template <class Look> auto waitFor(double seconds, Look look) -> decltype(look())
{
    const ULONGLONG deadline = ::GetTickCount64() + ULONGLONG(seconds * 1000);
    for (;;) {
        if (auto found = look())
            return found;
        if (::GetTickCount64() > deadline)
            return {};
        ::Sleep(50);
    }
}

HWND visibleWindow(const std::wstring& title)
{
    HWND window = ::FindWindowW(nullptr, title.c_str());
    return window != nullptr && ::IsWindowVisible(window) ? window : nullptr;
}

int window(const std::wstring& title, double seconds)
{
    const HWND found = waitFor(seconds, [&] { return visibleWindow(title); });
    if (found == nullptr) {
        std::fprintf(stderr, "no window \"%s\" came up\n", utf8(title).c_str());
        return 1;
    }
    RECT client{}, frame{};
    ::GetClientRect(found, &client);
    ::GetWindowRect(found, &frame);
    POINT origin{0, 0};
    ::ClientToScreen(found, &origin);
    const HDC screen = ::GetDC(nullptr);
    const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
    ::ReleaseDC(nullptr, screen);
    std::printf("client %ld %ld\norigin %ld %ld\nframe %ld %ld %ld %ld\ndpi %d\n", client.right - client.left,
                client.bottom - client.top, origin.x, origin.y, frame.left, frame.top, frame.right, frame.bottom, dpi);
    return 0;
}

int dialog(double seconds)
{
    const auto found = waitFor(seconds, [] { return hv::test::findSystemDialog(0); });
    if (!found) {
        std::fprintf(stderr, "no system dialog came up\n");
        return 1;
    }
    std::printf("%s\n%s\n", utf8(found->title).c_str(), utf8(found->text).c_str());
    return 0;
}

int ok()
{
    const auto found = hv::test::findSystemDialog(0);
    if (!found) {
        std::fprintf(stderr, "no system dialog is up\n");
        return 1;
    }
    hv::test::pressOk(*found);
    const bool gone = waitFor(10, [&] { return !::IsWindowVisible(found->window); });
    return gone ? 0 : 1;
}

int alive(const std::wstring& title)
{
    const HWND found = visibleWindow(title);
    DWORD_PTR answer = 0;
    return found != nullptr && ::SendMessageTimeoutW(found, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &answer) != 0 ? 0
                                                                                                                 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    const auto secondsAt = [&](int i) { return argc > i ? std::atof(argv[i]) : 30.0; };
    if (command == "window" && argc > 2)
        return window(wide(argv[2]), secondsAt(3));
    if (command == "dialog")
        return dialog(secondsAt(2));
    if (command == "ok")
        return ok();
    if (command == "alive" && argc > 2)
        return alive(wide(argv[2]));
    std::fprintf(stderr, "usage: window_probe window TITLE [SECONDS] | dialog [SECONDS] | ok | alive TITLE\n");
    return 2;
}
