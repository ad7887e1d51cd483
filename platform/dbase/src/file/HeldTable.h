#pragma once
// The hold a tool takes on a table before it rewrites the table's indexes.
#include <filesystem>
#include <memory>
#include <optional>

#include "FileLock.h"
#include "FileSystem.h"
#include "dbase/Error.h"

namespace dbase {

// The journal lock on the table and the index lock, with a change a cut left half done
// settled under them. Every post holds the journal lock from before it writes to after its
// change is in: held from before the table is read to the new indexes in place, no post falls
// between the two (a post waits, or gives up with the edit kept). A table this user may not
// write nobody posts to through this program: nothing is held then.
struct HeldTable {
    std::unique_ptr<File> handle;
    std::optional<FileLock> journal, index;
};

// real: the table's own path, links resolved.
Result<HeldTable> holdTable(const std::filesystem::path& real);

} // namespace dbase
