#pragma once
// GUI tests draw on Qt's offscreen platform, chosen before the application object exists
// (ctest's discovery runs a binary without the tests' environment). On Windows that platform
// reads its fonts from one folder only, Qt's own unless told: there it reads the system's.
#include <QByteArray>
#include <QString>
#include <QtGlobal>

#ifdef _WIN32
#include <windows.h>
#endif

inline void selectOffscreenPlatform()
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#ifdef _WIN32
    wchar_t windows[MAX_PATH] = {};
    const UINT n = ::GetWindowsDirectoryW(windows, MAX_PATH);
    if (!qEnvironmentVariableIsSet("QT_QPA_FONTDIR") && n > 0 && n < MAX_PATH)
        qputenv("QT_QPA_FONTDIR", QString::fromWCharArray(windows, int(n)).append(u"\\Fonts").toUtf8());
#endif
}
