#pragma once
// Dumps of a table as UTF-8 TSV (field names, then one line per live record; tab, newline,
// CR and backslash escaped) from our engine and from independent readers, so tests can
// check that what we write reads back the same everywhere.
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>

#include "TestPlatform.h"
#include "dbase/Table.h"

namespace hv::test {

// The independent readers are Linux programs: a Windows build's tests run without them.
inline bool haveDbfread()
{
    static const bool have = kPosixShell && runCommand("/usr/bin/python3 -c 'import dbfread'").exitCode == 0;
    return have;
}

inline bool haveOgrinfo()
{
    static const bool have = kPosixShell && runCommand("ogrinfo --version").exitCode == 0;
    return have;
}

// The dump python3-dbfread gives (tests/support/dbfread_dump.py); nullopt when it refused.
inline std::optional<std::string> dbfreadDump(const std::filesystem::path& table, const std::string& encoding = {})
{
    std::string cmd = "/usr/bin/python3 " + shellQuote(std::string(HV_SOURCE_DIR) + "/tests/support/dbfread_dump.py");
    if (!encoding.empty())
        cmd += " --encoding " + shellQuote(encoding);
    const CommandResult r = runCommand(cmd + " " + shellQuote(table.string()));
    if (r.exitCode != 0)
        return std::nullopt;
    return r.out;
}

inline std::string escapeTsv(const std::string& s)
{
    std::string out;
    for (char c : s) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Our engine's dump of the live records as the table's record set holds them.
inline std::string engineDump(const dbase::Table& table)
{
    std::string out;
    for (std::size_t f = 0; f < table.fields().size(); ++f)
        out += (f ? "\t" : "") + escapeTsv(table.fields()[f].name);
    out += "\n";
    for (std::uint32_t i = 0; i < table.liveCount(); ++i) {
        auto record = table.readRecord(table.physicalOf(i));
        if (!record)
            return out + "<unavailable: " + record.error().message + ">\n";
        for (std::size_t f = 0; f < table.fields().size(); ++f)
            out += (f ? "\t" : "") + escapeTsv(table.decode(*record, f).text);
        out += "\n";
    }
    return out;
}

// Every file in a folder with its bytes, to show that a refused write changed nothing.
inline std::map<std::string, std::string> folderSnapshot(const std::filesystem::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string bytes{std::istreambuf_iterator<char>(in), {}};
        files[entry.path().filename().string()] = std::move(bytes);
    }
    return files;
}

// Whether the journal beside a table holds a record the next open has to settle (its first
// byte is that of its magic; a cleared record has a 0 there).
inline bool journalPending(const std::filesystem::path& journal)
{
    std::ifstream in(journal, std::ios::binary);
    return in.get() == 'H';
}

} // namespace hv::test
