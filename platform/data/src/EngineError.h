#pragma once
// The one seam where the engine's error values become the components' exception.
#include <filesystem>
#include <string>
#include <vector>

#include "data/EDatabaseError.h"
#include "dbase/Error.h"
#include "dbase/Table.h"

namespace data {

// An error from opening a table file.
[[noreturn]] void throwOpenError(const std::filesystem::path& file, const dbase::Error& error);
// An error from reading, checking or writing a record of an open table.
[[noreturn]] void throwRecordError(const dbase::Error& error);
// An error from reading the table file where a call needed it (which records are live).
[[noreturn]] void throwReadError(const dbase::Error& error);
// The reason an engine error gives, and a read-only reason as the components carry it.
Reason reasonOf(const dbase::Error& error);
Reason reasonOf(const dbase::ReadOnlyReason& reason);

} // namespace data
