#pragma once
// Tables with single-key indexes for the tests: a holdings table built in code with its .inf
// and .ndx files, our walk of an index and the Perl reader's (tests/support/ndx_walk.pl),
// keys as hex, and the whole check: sound, as a fresh rebuild lays it out, as Perl reads it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "TableBuilder.h"
#include "dbase/SingleKeyIndex.h"
#include "dbase/Table.h"
#include "ndx/NdxBuild.h"
#include "ndx/NdxTree.h"

namespace dbase::ndx::test {

using dbase::test::Bytes;
using dbase::test::TempDir;

struct Walked {
    std::uint32_t record = 0;
    std::string key; // hex
    bool operator==(const Walked&) const = default;
};
inline void PrintTo(const Walked& w, std::ostream* os) { *os << w.record << ":" << w.key; }

inline std::string hex(std::span<const std::uint8_t> bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// TICKER C8, NAME C20, QTY N9.2, BOUGHT D, NOTE C10 (in no index); every seventh deleted,
// names in mixed case with repeats, quantities negative, zero and blank among them.
inline dbase::test::TableBuilder holdings(int records)
{
    dbase::test::TableBuilder b;
    b.languageDriver(0x57)
        .field("TICKER", 'C', 8)
        .field("NAME", 'C', 20)
        .field("QTY", 'N', 9, 2)
        .field("BOUGHT", 'D', 8)
        .field("NOTE", 'C', 10);
    const char* names[] = {"Aldermoor", "brévent",  "Calloway",   "dunmere",
                           "ESTRELA",   "fjordvik", "gallowgate", "aldermoor"};
    for (int i = 0; i < records; ++i) {
        const std::string ticker = "T" + std::to_string(1000 + (i * 37) % 997);
        const std::string name = std::string(names[i % 8]) + " " + std::to_string(i % 13);
        const std::string qty =
            i % 11 == 0 ? "" : std::to_string((i * 7919) % 2001 - 1000) + "." + std::to_string(10 + i % 90);
        const std::string date = i % 17 == 0 ? ""
                                             : std::to_string(1990 + i % 30) + "0" + std::to_string(1 + i % 9) + "1" +
                                                   std::to_string(i % 10);
        if (i % 7 == 3)
            b.deleted({ticker, name, qty, date, ""});
        else
            b.record({ticker, name, qty, date, ""});
    }
    return b;
}

// dir/holdings.dbf with QTY.NDX (QTY) and NAME.NDX (UPPER(NAME)) named in holdings.inf.
inline std::filesystem::path makeTableWithNdx(const TempDir& dir, int records)
{
    const auto table = dir.write("holdings.dbf", holdings(records).bytes());
    EXPECT_TRUE(createSingleKeyIndex(table, "QTY.NDX", "QTY"));
    EXPECT_TRUE(createSingleKeyIndex(table, "NAME.NDX", "UPPER(NAME)"));
    return table;
}

inline bool havePerlReader()
{
#ifdef _WIN32
    return false; // the oracle is a Linux program; its answers are checked in the Linux build
#else
    return std::filesystem::exists("/usr/bin/perl") && std::filesystem::exists("/usr/share/perl5/XBase/Index.pm");
#endif
}

inline std::optional<std::vector<Walked>> perlWalk(const std::filesystem::path& ndx)
{
#ifdef _WIN32
    (void)ndx;
    return std::nullopt;
#else
    const std::string cmd =
        "/usr/bin/perl '" HV_SOURCE_DIR "/tests/support/ndx_walk.pl' '" + ndx.string() + "' 2>/dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p)
        return std::nullopt;
    std::vector<Walked> out;
    char line[4096];
    while (std::fgets(line, sizeof line, p)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
            s.pop_back();
        const auto tab = s.find('\t');
        if (tab != std::string::npos)
            out.push_back({std::uint32_t(std::stoul(s.substr(0, tab))), s.substr(tab + 1)});
    }
    if (::pclose(p) != 0)
        return std::nullopt;
    return out;
#endif
}

inline Result<std::vector<Walked>> ourWalk(mdx::IndexIo& io, std::uint32_t records)
{
    HV_TRY(header, readHeader(io));
    NdxTree tree(io, header, records);
    std::vector<Walked> out;
    HV_TRY_VOID(tree.walk([&](std::span<const std::uint8_t> key, std::uint32_t record) {
        out.push_back({record, hex(key)});
        return true;
    }));
    return out;
}

inline Result<std::vector<Walked>> ourWalk(const std::filesystem::path& ndx, std::uint32_t records)
{
    HV_TRY(io, mdx::FileIndexIo::open(ndx, false));
    return ourWalk(*io, records);
}

// Every .ndx the table's .inf names is sound, walks as a fresh rebuild of it does, and
// walks so for the Perl reader too.
inline void expectKept(const std::filesystem::path& table)
{
    auto reports = checkNamedIndexes(table);
    ASSERT_TRUE(reports) << reports.error().message;
    ASSERT_FALSE(reports->empty());
    OpenOptions options;
    options.readOnly = true;
    auto t = Table::open(table, options);
    ASSERT_TRUE(t);
    for (const auto& r : *reports) {
        for (const auto& p : r.problems)
            ADD_FAILURE() << r.name << ": " << p.text << " [" << reasonKey(p.id) << "]";
        const auto path = table.parent_path() / r.name;
        auto ours = ourWalk(path, (*t)->recordCount());
        ASSERT_TRUE(ours) << ours.error().message;
        auto io = mdx::FileIndexIo::open(path, false);
        ASSERT_TRUE(io);
        auto header = readHeader(**io);
        ASSERT_TRUE(header);
        auto keys = NdxKeys::make(header->expression, (*t)->fields(), (*t)->codePage());
        ASSERT_TRUE(keys);
        auto entries = entriesOf(**t, *keys, header->unique);
        ASSERT_TRUE(entries);
        mdx::MemoryIndexIo fresh(layOut(*header, *entries), "fresh.ndx");
        auto rebuilt = ourWalk(fresh, (*t)->recordCount());
        ASSERT_TRUE(rebuilt) << rebuilt.error().message;
        EXPECT_EQ(*ours, *rebuilt) << r.name;
        if (havePerlReader()) {
            auto theirs = perlWalk(path);
            ASSERT_TRUE(theirs) << "the Perl reader failed on " << r.name;
            EXPECT_EQ(*theirs, *ours) << r.name;
        }
    }
}

} // namespace dbase::ndx::test
