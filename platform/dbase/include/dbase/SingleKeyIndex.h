#pragma once
// The single-key indexes (.ndx) a table's .inf names, as a whole: check them against the
// table, rebuild them from it, or create one. The table's own posts keep them up to date
// (see src/ndx/NdxMaintenance.h).
#include <filesystem>
#include <string>
#include <vector>

#include "dbase/Error.h"
#include "dbase/ProductionIndex.h"

namespace dbase {

// What became of one index the .inf names: its name as the .inf gives it, and what is wrong
// with it (IndexProblem::tag is empty). missing: it is not beside the table (then it cannot
// be rebuilt either: its key expression is in no other file).
struct NamedIndexReport {
    std::string name;
    bool missing = false;
    std::vector<IndexProblem> problems;
};

// Each .ndx the table's .inf names, walked (structure and order) and compared with the keys
// of the table's records (deleted ones too; the lowest record of each key for a unique
// index). Names the .inf may not hold (a folder, "..") are a problem of their own. Empty when
// the table has no .inf or it names no .ndx; an error only when the table cannot be read, or
// ("index-busy") when other programs were posting all the while. Beside writers it reads
// without their lock and trusts what it read only when no post came in between, as the
// production index's check does.
Result<std::vector<NamedIndexReport>> checkNamedIndexes(const std::filesystem::path& table);

// Each .ndx the .inf names rebuilt from its own header's key expression and unique flag, into
// a new file moved over the old one, under the journal and index locks (a change a cut left
// half done put right first), so that no post falls between the table's read and the new
// files. An index whose header cannot be read, or whose
// expression is not one this program evaluates, keeps a problem and is left as it is.
Result<std::vector<NamedIndexReport>> rebuildNamedIndexes(const std::filesystem::path& table);

// Writes a new .ndx of `expression` beside the table (fileName, e.g. "TICKER.NDX"; replacing
// one that is there) and names it in the table's .inf (written when there is none).
Result<void> createSingleKeyIndex(const std::filesystem::path& table, const std::string& fileName,
                                  const std::string& expression, bool unique = false);

} // namespace dbase
