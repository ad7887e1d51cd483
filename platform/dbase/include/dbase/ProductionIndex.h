#pragma once
// The production index (.mdx) beside a table, as a whole: check it against the table,
// rebuild it from the table, or create one. The table's own posts keep it up to date (see
// src/index/IndexMaintenance.h).
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "dbase/Error.h"

namespace dbase {

// One thing wrong with an index: the tag it concerns (empty for the file as a whole), the
// rule it breaks (the Damaged rules of the index reader, MdxEntryMissing, MdxEntryExtra,
// IndexExpression, ...) and an English sentence.
struct IndexProblem {
    std::string tag;
    ReasonId id = ReasonId::None;
    std::string text;
};

struct IndexTagSpec {
    std::string name;          // 1 to 10 ASCII characters
    std::string keyExpression; // e.g. "UPPER(NAME)"
    std::string forExpression; // empty for none
    bool descending = false;
    bool unique = false;
};

// Walks every tag of the table's production index, checking its structure and order, and
// compares its entries with the keys of the table's records (deleted ones too, as dBASE
// keeps them; those a FOR clause leaves out excepted; the lowest record of each key for a
// unique tag). No problem: the index is sound. An error only when the table or the index
// cannot be read at all (NotFound when there is no index).
Result<std::vector<IndexProblem>> checkProductionIndex(const std::filesystem::path& table);

// Regenerates every tag of the production index from the table in one pass, into a new file
// moved over the old one, so a crash leaves the old index or the new one. The tags keep their
// definitions (names, key and FOR expressions, descending and unique flags), read from the
// tag table and tag headers alone; everything else is worked out afresh (key type and
// length from the expression, trees, free chain, page count), so damage anywhere else does
// not stand in the way. Damaged, naming the tag and the rule, when a definition itself cannot
// be read; NotFound "index-missing" when the table's header says it has an index that is not
// there (see dropMissingProductionIndex), "no-index" when it has none.
Result<void> rebuildProductionIndex(const std::filesystem::path& table);

// For a table whose header says it has a production index that is gone: clears that flag
// (header byte 28), so the table opens writable again without one. false, and nothing
// written, when the index is there or the flag is not set.
Result<bool> dropMissingProductionIndex(const std::filesystem::path& table);

// Writes a new production index with these tags beside the table (replacing one that is
// there) and then sets the table's production-index flag (header byte 28).
Result<void> createProductionIndex(const std::filesystem::path& table, const std::vector<IndexTagSpec>& tags);

} // namespace dbase
