#pragma once
// The one seam where the engine's error values become the components' exception.
#include <filesystem>
#include <string>
#include <string_view>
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
// The reason an engine error, read-only reason or file notice gives, as the components carry it.
Reason reasonOf(dbase::ReasonId id, const std::vector<std::string>& details, std::string_view text);
Reason reasonOf(const dbase::Error& error);
Reason reasonOf(const dbase::ReadOnlyReason& reason);

} // namespace data
