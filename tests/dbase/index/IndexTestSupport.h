#pragma once
// Helpers of the index tests: corpus files, walks of a tag by us and by the Perl reader
// (tests/support/mdx_walk.pl), keys as hex.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "index/MdxFile.h"
#include "index/PageStore.h"
#include "index/TagWalk.h"

namespace dbase::mdx::test {

using Bytes = std::vector<std::uint8_t>;

struct WalkedEntry {
    std::uint32_t record = 0;
    std::string key; // hex
    bool operator==(const WalkedEntry&) const = default;
};

inline std::string hex(std::span<const std::uint8_t> bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (std::uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

inline void PrintTo(const WalkedEntry& e, std::ostream* os) { *os << e.record << ":" << e.key; }

inline std::filesystem::path corpusDir() { return HV_CORPUS_DIR; }

inline Bytes readBytes(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline bool havePerlReader()
{
#ifdef _WIN32
    return false; // the oracle is a Linux program; its answers are checked in the Linux build
#endif
    return std::filesystem::exists("/usr/bin/perl") && std::filesystem::exists("/usr/share/perl5/XBase/Index.pm");
}

// The Perl reader's walk of a tag; nullopt when it failed.
inline std::optional<std::vector<WalkedEntry>> perlWalk(const std::filesystem::path& file, const std::string& tag)
{
    const std::string cmd =
        "/usr/bin/perl '" HV_SOURCE_DIR "/tests/support/mdx_walk.pl' '" + file.string() + "' '" + tag + "' 2>/dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p)
        return std::nullopt;
    std::vector<WalkedEntry> out;
    char line[4096];
    while (std::fgets(line, sizeof line, p)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
            s.pop_back();
        const auto tab = s.find('\t');
        if (tab == std::string::npos)
            continue;
        out.push_back({std::uint32_t(std::stoul(s.substr(0, tab))), s.substr(tab + 1)});
    }
    if (::pclose(p) != 0)
        return std::nullopt;
    return out;
}

// Our walk of a tag, in the same form.
inline Result<std::vector<WalkedEntry>> ourWalk(MdxFile& file, const Tag& tag)
{
    MdxPageStore store(file);
    std::vector<WalkedEntry> out;
    auto walked = walkTag(file, store, tag, [&](std::span<const std::uint8_t> key, std::uint32_t rec) {
        out.push_back({rec, hex(key)});
        return true;
    });
    if (!walked)
        return tl::unexpected(walked.error());
    return out;
}

} // namespace dbase::mdx::test
