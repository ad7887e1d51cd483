#pragma once
// Runs a program of the host (python3, perl) with its output captured, from a test of either
// build. Under Wine a Windows program may start a Linux one directly (not through cmd.exe),
// handing it Linux paths; Wine's own call turns a Windows path into the one it stands for.
// Wine gives such a process neither pipes nor a handle to wait on, so there it runs under
// /bin/sh, which keeps its output and exit status in files.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <fstream>
#include <iterator>

#include "TestPlatform.h"
#else
#include <QProcess>
#endif

namespace hv::test {

// A path as the host's programs see it.
inline std::string hostPath(const std::filesystem::path& path)
{
#ifdef _WIN32
    using ToUnix = char*(__cdecl*)(const wchar_t*);
    static const auto toUnix = reinterpret_cast<ToUnix>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (toUnix != nullptr) {
        if (char* unix = toUnix(std::filesystem::absolute(path).wstring().c_str())) {
            std::string result(unix);
            ::HeapFree(::GetProcessHeap(), 0, unix);
            return result;
        }
    }
#endif
    return path.string();
}

struct HostRun {
    int exitCode = -1; // -1: it did not run, or did not end by itself
    std::string out;
    std::string err;
};

#ifdef _WIN32
namespace detail {

inline std::wstring widen(const std::string& utf8)
{
    std::wstring wide(std::size_t(::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0)), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), int(wide.size()));
    return wide;
}

// One argument as the C runtime's parser reads it back.
inline std::wstring quoted(const std::wstring& s)
{
    std::wstring q = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : s) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        q.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        q += c;
    }
    q.append(backslashes * 2, L'\\');
    return q + L"\"";
}

inline std::string readFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace detail
#endif

// Runs argv (argv[0] an absolute host path) and waits, at most a minute, until it ends.
inline HostRun runHostProgram(const std::vector<std::string>& argv)
{
    HostRun run;
#ifdef _WIN32
    // Wine hands a Linux process neither the pipes of its start-up information nor a handle
    // to wait on: the shell puts the output and then the exit status in files of a fresh
    // folder, the status last and whole (renamed into place).
    const std::filesystem::path folder = makeTempDir("hv-host-run");
    const std::wstring script =
        L"d=$1; shift; \"$@\" >\"$d/out\" 2>\"$d/err\"; echo $? >\"$d/st\"; mv \"$d/st\" \"$d/status\"";
    std::wstring line =
        L"/bin/sh -c " + detail::quoted(script) + L" sh " + detail::quoted(detail::widen(hostPath(folder)));
    for (const std::string& arg : argv)
        line += L" " + detail::quoted(detail::widen(arg));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        // For a Linux program Wine gives no process handle, and leaves in hThread the number
        // of a handle it has closed itself, which may by now be another of this process's
        // (a thread of Qt's pool, say): close the two only when the process is a real one.
        if (process.hProcess != nullptr) {
            ::CloseHandle(process.hProcess);
            ::CloseHandle(process.hThread);
        }
        const std::filesystem::path status = folder / "status";
        for (int waited = 0; waited < 60000 && !std::filesystem::exists(status); waited += 10)
            ::Sleep(10);
        if (std::filesystem::exists(status)) {
            run.exitCode = std::atoi(detail::readFile(status).c_str());
            run.out = detail::readFile(folder / "out");
            run.err = detail::readFile(folder / "err");
        }
    }
    removeTree(folder);
#else
    QProcess process;
    QStringList arguments;
    for (std::size_t i = 1; i < argv.size(); ++i)
        arguments << QString::fromStdString(argv[i]);
    process.start(QString::fromStdString(argv.at(0)), arguments);
    if (process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit)
        run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput().toStdString();
    run.err = process.readAllStandardError().toStdString();
#endif
    return run;
}

} // namespace hv::test
