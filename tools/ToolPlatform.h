#pragma once
// What the command-line tools need from the platform: file names as the user typed them
// (Windows hands main() its arguments in the ANSI code page, which cannot hold every name,
// so the UTF-16 command line is read instead), standard output byte for byte (no CR LF
// translation), and a file's data made durable.
#include <cstdio>
#include <filesystem>

#include <fcntl.h>

#ifdef _WIN32
#include <windows.h>

#include <io.h>
#include <shellapi.h>
#else
#include <unistd.h>
#endif

namespace tools {

// Argument i as a file name.
inline std::filesystem::path argumentPath(int i, char** argv)
{
#ifdef _WIN32
    int count = 0;
    if (LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
        std::filesystem::path p;
        if (i < count)
            p = wide[i];
        ::LocalFree(wide);
        if (i < count)
            return p;
    }
#endif
    return std::filesystem::path(argv[i]);
}

inline void binaryStdout()
{
#ifdef _WIN32
    ::_setmode(::_fileno(stdout), _O_BINARY);
#endif
}

inline bool syncFile(const std::filesystem::path& path)
{
#ifdef _WIN32
    const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const bool ok = ::FlushFileBuffers(h) != 0;
    ::CloseHandle(h);
    return ok;
#else
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
#endif
}

} // namespace tools
