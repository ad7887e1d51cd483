#pragma once
// What tests need from the platform, on POSIX and on Windows alike: a fresh temporary folder,
// environment variables, and running a command with its output captured.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace hv::test {

// A folder made for the caller alone below the system's temporary folder: prefix and a
// random suffix, created here, so no other process can have it.
inline std::filesystem::path makeTempDir(std::string_view prefix)
{
    std::random_device seed;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path candidate = base / (std::string(prefix) + "-" + std::to_string(seed()));
        std::error_code ec;
        if (std::filesystem::create_directory(candidate, ec))
            return candidate;
    }
    throw std::runtime_error("could not make a temporary folder");
}

// Whether this user may still write a file whose write permission was taken away: root on
// POSIX, and under Wine (which keeps the read-only attribute as Linux permissions) root too.
inline bool writableAnyway(const std::filesystem::path& file)
{
    return std::ofstream(file, std::ios::binary | std::ios::app).is_open();
}

// Removes a folder and everything in it, as far as it can; never fails. On Windows a removed
// file keeps its name while another handle holds it open, and its folder cannot go then;
// std::filesystem::remove_all can loop on such a folder under Wine, so here every entry is
// tried once, read-only ones made writable first.
inline void removeTree(const std::filesystem::path& root)
{
    std::error_code ec;
#ifdef _WIN32
    std::vector<std::filesystem::path> entries;
    for (std::filesystem::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        std::filesystem::permissions(*entry, std::filesystem::perms::owner_write, std::filesystem::perm_options::add,
                                     ec);
        std::filesystem::remove(*entry, ec);
    }
    std::filesystem::remove(root, ec);
#else
    std::filesystem::remove_all(root, ec);
#endif
}

inline void setEnv(const char* name, const char* value)
{
#ifdef _WIN32
    ::_putenv_s(name, value);
#else
    ::setenv(name, value, 1);
#endif
}

inline void unsetEnv(const char* name)
{
#ifdef _WIN32
    ::_putenv_s(name, ""); // an empty value removes the variable
#else
    ::unsetenv(name);
#endif
}

// Whether a child process can run a command line through the shell here; Windows tests run
// under Wine, whose cmd.exe runs the build's own programs but no Linux ones.
inline constexpr bool kPosixShell =
#ifdef _WIN32
    false;
#else
    true;
#endif

struct CommandResult {
    int exitCode = -1;
    std::string out;
};

// Runs a command line through the platform's shell as it is, stdout captured byte for byte.
inline CommandResult runCommandLine(const std::string& line)
{
    CommandResult r;
#ifdef _WIN32
    // cmd.exe drops the outer quotes of /c's argument: one more pair keeps the command's own.
    FILE* p = ::_popen(("\"" + line + "\"").c_str(), "rb");
#else
    FILE* p = ::popen(line.c_str(), "r");
#endif
    if (!p)
        return r;
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0)
        r.out.append(buf.data(), n);
#ifdef _WIN32
    r.exitCode = ::_pclose(p);
#else
    const int status = ::pclose(p);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    return r;
}

// The same, stderr going along with stdout when merge is set, else nowhere.
inline CommandResult runCommand(const std::string& command, bool merge = false)
{
#ifdef _WIN32
    return runCommandLine(command + (merge ? " 2>&1" : " 2>NUL"));
#else
    return runCommandLine(command + (merge ? " 2>&1" : " 2>/dev/null"));
#endif
}

// One argument of a command line, quoted for the platform's shell.
inline std::string shellQuote(const std::string& s)
{
#ifdef _WIN32
    // The rules of the C runtime's argument parser: backslashes are literal unless they
    // precede a quote.
    std::string q = "\"";
    std::size_t backslashes = 0;
    for (char c : s) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"')
            q.append(backslashes * 2 + 1, '\\');
        else
            q.append(backslashes, '\\');
        backslashes = 0;
        q += c;
    }
    q.append(backslashes * 2, '\\');
    return q + "\"";
#else
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
#endif
}

// A program of the build as the start of a command line. On Windows its path takes the
// platform's separators and quotes (cmd.exe reads a leading "/" as a switch).
inline std::string programCommand(const std::string& path)
{
#ifdef _WIN32
    return shellQuote(std::filesystem::path(path).make_preferred().string());
#else
    return path;
#endif
}

} // namespace hv::test
