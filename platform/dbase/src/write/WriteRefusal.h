#pragma once
// When the system refuses to open a table or memo file for writing, the file still opens for
// reading and the table is read-only; why is one of the table's read-only reasons.
#include <optional>
#include <string>

#include "dbase/Table.h"

namespace dbase {

// The read-only reason for a file (named by fileName) whose open for writing failed with
// err: "read-only-file-system" for EROFS, "no-write-permission" for EACCES and EPERM; nullopt
// for any other error, which is a failure to report rather than a reason to read only.
std::optional<ReadOnlyReason> writeRefusal(int err, const std::string& fileName);

} // namespace dbase
