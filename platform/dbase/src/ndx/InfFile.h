#pragma once
// The .inf file beside a table: a small text file under the table's name that names the
// table's other indexes, in a section [dBASE III] or [dBASE IV] (any section whose name
// starts with "dBASE"), one line each: NDX1=TICKER.NDX, NDX2=..., MDX1=HOLDINGS.MDX. Section
// names and keys are matched in any letter case; lines end in LF or CR LF, a 0x1A ends the
// text, spaces and tabs around names, keys and values do not count, and lines that are not
// such keys are passed over. Every byte is untrusted: the reader takes any bytes and never
// fails; what a name may be is for the caller to judge (isPlainFileName).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dbase::ndx {

enum class InfIndexKind : std::uint8_t { Ndx, Mdx };

struct InfEntry {
    InfIndexKind kind = InfIndexKind::Ndx;
    std::string name;     // the value as written (its bytes, trimmed)
    std::size_t line = 0; // 1-based
    bool operator==(const InfEntry&) const = default;
};

// The NDX and MDX lines of the dBASE sections, in the order written; a name written twice
// (in any letter case) is kept once, at its first line. Empty values name nothing.
std::vector<InfEntry> parseInf(std::span<const std::uint8_t> bytes);

// A name that can only mean a file in the table's own folder: not empty, no path separator
// ('/' or '\\'), no drive (':'), not "." or "..", no control byte.
bool isPlainFileName(std::string_view name);

// Equal when ASCII letters are taken without their case, as file names on the platform are.
bool sameNameIgnoringCase(std::string_view a, std::string_view b);

// The name for a message: printable ASCII as it is, any other byte as \xNN.
std::string shownName(std::string_view name);

} // namespace dbase::ndx
