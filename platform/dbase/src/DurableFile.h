#pragma once
// Whole reads and writes at an offset, and the data flush that makes a write durable.
#include <cstdint>
#include <span>
#include <string>

#include "dbase/Error.h"

namespace dbase {

// Writes every byte (retrying short writes and EINTR); what names the file in errors.
Result<void> writeFully(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset,
                        const std::string& what);
// Reads up to bytes.size() bytes; returns how many the file held there.
Result<std::size_t> readUpTo(int fd, std::span<std::uint8_t> bytes, std::uint64_t offset,
                             const std::string& what);
// fdatasync, skipped when durable is false (benchmarks and tests that measure the rest).
Result<void> syncData(int fd, bool durable, const std::string& what);
// The file's size in bytes.
Result<std::uint64_t> fileSize(int fd, const std::string& what);

} // namespace dbase
