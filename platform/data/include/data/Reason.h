#pragma once
// The reasons the data-access components hand out, in their own terms: why an error
// happened, why a table is read-only, what the user should know about a file, why a cell
// cannot show its value. Each has an id a caller words in its own language (its English
// template is the source text of that wording), the values it names, and an English
// sentence for logs and tools.
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "data/ReasonId.h"
#include "data/WideString.h"

namespace data {

// What a reason is about; the engine's table of reasons says which reason is of which kind.
enum class ReasonKind : std::uint8_t { Damage, Format, Value, Access, File, Notice, Cell, Write, Index, Os, Misuse, Request };

struct ReasonInfo {
    ReasonId id;
    std::string_view key;     // stable text id, e.g. "header-length"
    int detailCount;          // how many values the reason names
    ReasonKind kind;
    std::string_view english; // template: %1, %2, ... are the details
};

// Every reason, in the order of the table (ReasonId::None left out).
std::span<const ReasonInfo> allReasons();
// The entry of a reason; ReasonId::None gives an entry with an empty key and template.
const ReasonInfo& reasonInfo(ReasonId id);
inline std::string_view reasonKey(ReasonId id) { return reasonInfo(id).key; }
inline ReasonKind reasonKind(ReasonId id) { return reasonInfo(id).kind; }
// The reason of a stable text id; nullopt for a text the table does not hold.
std::optional<ReasonId> reasonOfKey(std::string_view key);
// The text id, for logs and test failures ("none" for ReasonId::None).
std::ostream& operator<<(std::ostream& out, ReasonId id);

// One reason behind an error, or why a table is read-only.
struct Reason {
    ReasonId id = ReasonId::None;
    std::vector<WideString> details; // the values the id names, in order
    WideString text;                 // English, a complete sentence or clause
};

} // namespace data
