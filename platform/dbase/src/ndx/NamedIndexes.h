#pragma once
// The indexes a table's .inf names (InfFile.h), found beside the table: the folder of the
// table file itself (links resolved), never another. A post that changes a key some index
// holds must change that index too, or the program that uses it finds wrong rows or none:
// so an index named there that this program does not keep up to date, one it cannot find,
// and a name that could lie outside the table's folder each leave the table read-only, with
// a reason that names it.
#include <filesystem>
#include <string>
#include <vector>

#include "InfFile.h"
#include "dbase/Table.h"

namespace dbase {
class FileSystem;
}

namespace dbase::ndx {

// Longer than this, an .inf is no file of index names: it is not read.
inline constexpr std::uint64_t kMaxInfBytes = 64 * 1024;

struct NamedIndex {
    InfIndexKind kind = InfIndexKind::Ndx;
    std::string name;           // as the .inf writes it
    std::filesystem::path path; // the file beside the table it names; empty: none there
};

struct InfLook {
    std::filesystem::path inf;           // the table's .inf; empty when it has none
    std::vector<NamedIndex> indexes;     // the names that can only mean a file beside the table
    std::vector<ReadOnlyReason> refused; // why the table may not be written; empty: it may
};

// Reads the .inf beside the table file (realTable: links resolved). productionIndex: the
// production index the table keeps, when it keeps one (an MDX line may name it). An .ndx
// that is there is the caller's to open or refuse (NdxMaintenance.h).
InfLook lookAtInf(FileSystem& fs, const std::filesystem::path& realTable, const std::filesystem::path& productionIndex);

// The reason of that id in its own words, and why after them in brackets when given.
ReadOnlyReason reasonOf(ReasonId id, std::vector<std::string> details, std::string_view why = {});

// The refusal for an index the .inf names that this program does not keep up to date.
ReadOnlyReason notKept(const std::filesystem::path& inf, std::string_view name, std::string_view why);

} // namespace dbase::ndx
