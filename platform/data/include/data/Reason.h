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
enum class ReasonKind : std::uint8_t {
    Damage,
    Format,
    Value,
    Access,
    File,
    Notice,
    Cell,
    Write,
    Index,
    Os,
    Misuse,
    Request
};

// What the table says of a reason: its kind, how many values it names (its details, in
// order), its stable text id ("header-length", for logs, tools and tests) and its English
// template (%1, %2, ... the details). ReasonId::None has an empty text id and template.
struct ReasonInfo {
    ReasonId id;
    ReasonKind kind;
    int detailCount;
    std::string_view key;
    std::string_view english;
};
const ReasonInfo& reasonInfo(ReasonId id);
inline std::string_view reasonKey(ReasonId id) { return reasonInfo(id).key; }
inline ReasonKind reasonKind(ReasonId id) { return reasonInfo(id).kind; }
std::span<const ReasonInfo> allReasons();                  // in the table's order, ReasonId::None left out
std::optional<ReasonId> reasonOfKey(std::string_view key); // nullopt: no reason has that id
std::ostream& operator<<(std::ostream& out, ReasonId id);  // its text id ("none" for None)

// One reason behind an error, or why a table is read-only.
struct Reason {
    ReasonId id = ReasonId::None;
    std::vector<WideString> details; // the values the id names, in order
    WideString text;                 // English, a complete sentence or clause
};

} // namespace data
