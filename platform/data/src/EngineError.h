#pragma once
// The one seam where the engine's error values become the components' exception.
#include <filesystem>
#include <string>
#include <vector>

#include "data/WideString.h"
#include "dbase/Error.h"

namespace data {

// An error from opening a table file.
[[noreturn]] void throwOpenError(const std::filesystem::path& file, const dbase::Error& error);
// An error from reading, checking or writing a record of an open table.
[[noreturn]] void throwRecordError(const dbase::Error& error);
// An error from reading the table file where a call needed it (which records are live).
[[noreturn]] void throwReadError(const dbase::Error& error);
// The four arguments of one read-only reason in a ReadOnly error (see EDatabaseError.h).
void appendReasonArgs(std::vector<WideString>& args, const std::string& id,
                      const std::vector<std::string>& details, const std::string& text);

} // namespace data
