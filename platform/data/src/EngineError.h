#pragma once
// The one seam where the engine's error values become the components' exception.
#include <filesystem>

#include "dbase/Error.h"

namespace data {

// An error from opening a table file.
[[noreturn]] void throwOpenError(const std::filesystem::path& file, const dbase::Error& error);
// An error from reading, checking or writing a record of an open table.
[[noreturn]] void throwRecordError(const dbase::Error& error);

} // namespace data
