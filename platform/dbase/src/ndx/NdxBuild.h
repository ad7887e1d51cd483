#pragma once
// A new .ndx from a table: every record's key (deleted records too, as dBASE keeps them; a
// unique index the lowest record of each key), sorted, laid into leaves and the levels above
// them, each node as full as the key count allows but never an interior node of one child.
// Written to a new file beside the target and moved over it, so a crash leaves the old index
// or the new one.
#include <filesystem>
#include <string>
#include <vector>

#include "NdxFile.h"
#include "NdxKey.h"

namespace dbase {
class Table;
}

namespace dbase::ndx {

struct NdxEntry {
    Key key;
    std::uint32_t record = 0;
};

// The header a new index of this key gets (its root and block count still 0).
NdxHeader newHeader(const NdxKeys& keys, std::string expression, bool unique);

// The whole file for entries sorted by key and record (a unique index's already thinned).
std::vector<std::uint8_t> layOut(NdxHeader header, const std::vector<NdxEntry>& sorted);

// Every record's entry, sorted (and thinned for a unique index).
Result<std::vector<NdxEntry>> entriesOf(const Table& table, const NdxKeys& keys, bool unique);

// Writes the index of `expression` over the table's records at target.
Result<void> buildNdxFile(const Table& table, const std::filesystem::path& target, const std::string& expression,
                          bool unique);

} // namespace dbase::ndx
